#!/usr/bin/env bash
# Set up if needed, then run every test: the C++ core tests, the wheel check,
# both suites again under AddressSanitizer and UBSan, then pytest, whose
# summary line closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
meson test -C build --print-errorlogs
scripts/check_wheel.sh
scripts/sanitize.sh
# Nothing collected (exit 5) is a failure here, like any other.
.venv/bin/python -m pytest -q -p no:cacheprovider tests/python
