#!/usr/bin/env bash
# Set up if needed, then run every test: the C++ core tests, the wheel check,
# both suites again under AddressSanitizer and UBSan, the study example on a
# small size, then pytest, whose summary line closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
meson test -C build --print-errorlogs
scripts/check_wheel.sh
scripts/sanitize.sh
# The study example on its small size; it must write its plot.
study_output=$(mktemp -d)
trap 'rm -rf "$study_output"' EXIT
.venv/bin/python examples/study.py --small --output "$study_output"
test -s "$study_output/study.png"
# Nothing collected (exit 5) is a failure here, like any other.
.venv/bin/python -m pytest -q -p no:cacheprovider tests/python
