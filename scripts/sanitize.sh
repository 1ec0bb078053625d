#!/usr/bin/env bash
# Build the extension and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, then run the C++ tests and the
# whole pytest suite against that build. Any report fails the script.
# The runtimes (libasan8, libubsan1) come with g++ on Debian.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-asan

if [ ! -f "$dir/build.ninja" ]; then
  # Without -fno-sanitize-recover=all, undefined behaviour is only printed
  # and the tests still pass. -O1 with line tables only (-g1) compiles in half
  # the time of -O2 -g and still reports file and line. Assertions stay on,
  # and the standard library checks its own indices too.
  meson setup "$dir" -Doptimization=1 -Ddebug=false -Db_ndebug=false \
    -Db_sanitize=address,undefined \
    "-Dcpp_args=-g1 -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS" >/dev/null
fi
log="$dir/compile.log"
meson compile -C "$dir" >"$log" 2>&1 || { cat "$log"; exit 1; }

ldd "$dir"/gapwright.*.so | grep libasan >/dev/null || { echo "$dir: no ASan in the extension"; exit 1; }

# The test binaries link the runtime themselves, leak checking included.
# Everything runs several times slower under the sanitizers (the small-input
# sweep forks a child per case, and forking is slow there too): stretch the
# timeouts to match. They run beside the Python suite below, which keeps one
# core busy; their output follows that suite's.
cpp_log="$dir/cpp-tests.log"
meson test -C "$dir" --print-errorlogs --timeout-multiplier 3 >"$cpp_log" 2>&1 &
cpp_tests=$!
# Never leave them running behind an early failure.
trap 'kill "$cpp_tests" 2>/dev/null || true' EXIT

# Debian's interpreter is not built with ASan, so the runtime must be loaded
# first; libstdc++ too, or the first C++ throw fails inside ASan (python does
# not link libstdc++). The interpreter itself leaks at exit by design, and
# PYTHONMALLOC=malloc routes Python's small objects through ASan as well.
export LD_PRELOAD="libasan.so.8 libstdc++.so.6"
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1
export PYTHONMALLOC=malloc
export PYTHONPATH="$PWD/$dir"
export GAPWRIGHT_SANITIZED=1

# Fail early if anything but the sanitized build would be tested.
/usr/bin/python3 - "$PWD/$dir" <<'PY'
import os, sys
import gapwright, seamkit
want = sys.argv[1]
assert os.path.dirname(gapwright.__file__) == want, gapwright.__file__
assert seamkit.__spec__.origin == gapwright.__file__, seamkit.__spec__.origin
with open("/proc/self/maps") as maps:
    assert "libasan" in maps.read(), "the ASan runtime is not loaded"
PY

# With pytest's usual fd capture a sanitizer abort would take its report with
# it; sys capture lets the report reach the terminal.
python_status=0
/usr/bin/python3 -m pytest -q -p no:cacheprovider --capture=sys tests/python || python_status=$?
cpp_status=0
wait "$cpp_tests" || cpp_status=$?
echo "--- C++ tests under the sanitizers ---"
cat "$cpp_log"
if [ "$python_status" -ne 0 ] || [ "$cpp_status" -ne 0 ]; then
  echo "sanitized run failed: pytest exit $python_status, meson test exit $cpp_status"
  exit 1
fi
