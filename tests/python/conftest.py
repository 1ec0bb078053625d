"""Shared test settings."""
import os

import pytest

# Set by the sanitizer run: memory readings mean nothing under its allocator,
# and tests that loop hundreds of thousands of times would take too long.
SANITIZED = os.environ.get("GAPWRIGHT_SANITIZED") == "1"

# Markers the sanitizer run skips, with the reason.
SKIPPED_WHEN_SANITIZED = {
    "heavy": "many rounds or resident-memory readings",
    # Worker interpreters under the sanitizer's preload start slowly and run
    # nothing of gapwright that the tests in this process do not.
    "processes": "starts worker processes (joblib's, a Dask cluster's)",
}


def pytest_configure(config):
    for marker, reason in SKIPPED_WHEN_SANITIZED.items():
        config.addinivalue_line("markers", f"{marker}: {reason}; skipped in the sanitizer run")


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    for item in items:
        for marker, reason in SKIPPED_WHEN_SANITIZED.items():
            if marker in item.keywords:
                item.add_marker(pytest.mark.skip(reason=f"{reason}: skipped in the sanitizer run"))
