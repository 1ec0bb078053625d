"""Shared test settings: markers for what a run or a machine cannot do."""
import pytest

from environment import SANITIZED, kernel_grants_any_allocation

# Markers the sanitizer run skips, with the reason.
SKIPPED_WHEN_SANITIZED = {
    "heavy": "many rounds or resident-memory readings",
    # Worker interpreters under the sanitizer's preload start slowly and run
    # nothing of gapwright that the tests in this process do not.
    "processes": "starts worker processes (joblib's, a Dask cluster's)",
    # AddressSanitizer's allocator aborts the process on a size it cannot map
    # instead of failing (also with allocator_may_return_null=1), so nothing
    # becomes std::bad_alloc and MemoryError.
    "beyond_memory": "asks for more memory than there is and expects MemoryError",
}

# Skipped where the kernel grants any allocation: the memory asked for would
# be granted, then touched.
NEEDS_REFUSED_ALLOCATIONS = "needs_refused_allocations"


def pytest_configure(config):
    for marker, reason in SKIPPED_WHEN_SANITIZED.items():
        config.addinivalue_line("markers", f"{marker}: {reason}; skipped in the sanitizer run")
    config.addinivalue_line(
        "markers", f"{NEEDS_REFUSED_ALLOCATIONS}: needs the kernel to refuse an allocation "
        "beyond memory; skipped where vm.overcommit_memory is 1")


def pytest_collection_modifyitems(config, items):
    grants_any = None
    for item in items:
        if SANITIZED:
            for marker, reason in SKIPPED_WHEN_SANITIZED.items():
                if item.get_closest_marker(marker):
                    item.add_marker(
                        pytest.mark.skip(reason=f"{reason}: skipped in the sanitizer run"))
        if item.get_closest_marker(NEEDS_REFUSED_ALLOCATIONS):
            if grants_any is None:
                grants_any = kernel_grants_any_allocation()
            if grants_any:
                item.add_marker(pytest.mark.skip(reason="the kernel grants any allocation here"))
