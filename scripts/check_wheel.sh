#!/usr/bin/env bash
# Build the wheel, install it into a fresh virtual environment and import both
# modules from it: what a user of `pip install .` gets.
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
import pathlib
import numpy as np
import gapwright
import seamkit

site = pathlib.Path(gapwright.__file__).parent
assert "site-packages" in str(site), gapwright.__file__
assert seamkit.__spec__.origin == gapwright.__file__, "seamkit must load the same shared object"
assert (site / "gapwright.pyi").exists() and (site / "seamkit.pyi").exists()
holes = gapwright.MNAR(mode="max", random_seed=1)(np.arange(40.0).reshape(10, 4), 0.25)
assert int(np.isnan(holes).sum()) == 10
codes, columns = seamkit.Encoder().encode(np.array([[1.0, "b"], [2.0, "a"]], dtype=object))
assert columns == [1]
print(f"wheel ok: {gapwright.__file__}")
PY
