"""Shared test settings."""
import os

import pytest

# Set by the sanitizer run: memory readings mean nothing under its allocator,
# and tests that loop hundreds of thousands of times would take too long.
SANITIZED = os.environ.get("GAPWRIGHT_SANITIZED") == "1"


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "heavy: many rounds or resident-memory readings; skipped in the sanitizer run",
    )


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    skip = pytest.mark.skip(reason="heavy test, skipped in the sanitizer run")
    for item in items:
        if "heavy" in item.keywords:
            item.add_marker(skip)
