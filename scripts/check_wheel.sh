#!/usr/bin/env bash
# Build the wheel, install it into a fresh virtual environment, import the
# three modules from it and type-check a small script against it with Debian's mypy:
# what a user of `pip install .` gets.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
.venv/bin/pip wheel --quiet --no-build-isolation --no-deps --no-index -w "$work/dist" .
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index --no-deps "$work"/dist/gapwright-*.whl
# From an empty folder, so nothing of the source tree or build/ is importable.
cd "$work"
env -u PYTHONPATH "$work/venv/bin/python" - <<'PY'
import importlib.metadata
import pathlib
import numpy as np
import gapkit
import gapwright
import seamkit

site = pathlib.Path(gapwright.__file__).parent
assert "site-packages" in str(site), gapwright.__file__
assert seamkit.__spec__.origin == gapwright.__file__, "seamkit must load the same shared object"
assert gapkit.__spec__.origin == gapwright.__file__, "gapkit must load the same shared object"
assert (site / "gapwright-stubs" / "__init__.pyi").exists()
assert (site / "seamkit-stubs" / "__init__.pyi").exists()
assert (site / "gapkit-stubs" / "__init__.pyi").exists()
version = importlib.metadata.version("gapwright")
assert gapwright.__version__ == seamkit.__version__ == version, (gapwright.__version__, version)
holes = gapwright.MNAR(mode="max", random_seed=1)(np.arange(40.0).reshape(10, 4), 0.25)
assert int(np.isnan(holes).sum()) == 10
codes, columns = seamkit.Encoder().encode(np.array([[1.0, "b"], [2.0, "a"]], dtype=object))
assert columns == [1]
assert int(gapkit.punch(gapkit.MCAR(random_seed=1), np.ones((10, 4)), 0.25).mask.sum()) == 10
print(f"wheel ok: {gapwright.__file__}")
PY

# mypy must find the stubs in the venv's site-packages. The script imports no
# pandas, whose missing stubs would add a line. Lines 6 to 8 reveal types,
# line 9 is a planted error, so mypy exits 1 and its lines are what counts.
cat > typed.py <<'PY'
import numpy as np
import gapkit
import gapwright
import seamkit
X = np.zeros((4, 3))
reveal_type(gapwright.MNAR(mode="max", random_seed=1)(X, 0.25))
reveal_type(seamkit.Encoder())
reveal_type(gapkit.punch(gapkit.MCAR(random_seed=1), X, 0.25))
gapwright.MNAR(mode=3)
PY
set +e
typed=$(env -u PYTHONPATH -u MYPYPATH /usr/bin/python3 -m mypy --cache-dir=/dev/null \
  --python-executable "$work/venv/bin/python" typed.py 2>&1)
status=$?
set -e
expect=(
  '^typed\.py:6: note: Revealed type is "numpy\.ndarray\[.*\]"$'
  '^typed\.py:7: note: Revealed type is "seamkit\.Encoder"$'
  '^typed\.py:8: note: Revealed type is "gapkit\.Punched\[numpy\.ndarray\[.*\]\]"$'
  '^typed\.py:9: error: Argument "mode" to "MNAR" has incompatible type "int"; expected "str"'
  '^Found 1 error in 1 file'
)
ok=$((status == 1))
for pattern in "${expect[@]}"; do
  grep -Eq "$pattern" <<<"$typed" || ok=0
done
if ((!ok)) || [ "$(wc -l <<<"$typed")" -ne 5 ]; then
  printf 'mypy against the wheel (exit %s) printed:\n%s\n' "$status" "$typed" >&2
  exit 1
fi
echo "stubs ok: mypy sees the wheel's stubs"
