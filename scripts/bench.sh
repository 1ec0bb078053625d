#!/usr/bin/env bash
# Run bench/run.py on a release build of this tree (build-release/), made or
# refreshed first; arguments go to bench/run.py.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/python ] || scripts/setup.sh
if [ ! -f build-release/build.ninja ]; then
  meson setup build-release -Dbuildtype=release -Dtests=disabled >/dev/null
fi
meson compile -C build-release >/dev/null
PYTHONPATH=build-release exec .venv/bin/python bench/run.py "$@"
