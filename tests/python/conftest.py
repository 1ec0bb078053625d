"""Shared test settings: markers for what a run or a machine cannot do, the
Hypothesis profile every run uses, and the memory and time each test may
take."""
import faulthandler
import math
import os
import resource
import sys

import pytest
from hypothesis import settings

from environment import SANITIZED, kernel_grants_any_allocation

# Every run draws the same examples, so a failure found once is found again,
# and its report ends with the @reproduce_failure line that replays it.
# GAPWRIGHT_FUZZ_RANDOM=1 draws new examples in each run, for the long runs
# by hand; a failure found so is kept in .hypothesis/ and tried first on the
# next such run.
settings.register_profile("replay", derandomize=True, database=None, print_blob=True)
settings.register_profile("random", derandomize=False, print_blob=True)
RANDOM_EXAMPLES = os.environ.get("GAPWRIGHT_FUZZ_RANDOM") == "1"
settings.load_profile("random" if RANDOM_EXAMPLES else "replay")

# The memory a test may write to: the process's data limit, which counts
# every private writable mapping (the heap, NumPy's and the extension's
# buffers, thread stacks) but not a file mapped to be read, so a test may
# still map a sparse file of a terabyte. A whole run peaks below 1 GiB of
# address space; a test that keeps allocating gets a MemoryError at this
# bound instead of taking the machine. AddressSanitizer reserves terabytes
# of shadow memory, so the sanitizer run goes without.
MEMORY = 4 << 30


def time_scale():
    """How much longer the settings for long runs by hand make a test."""
    fuzz = int(os.environ.get("GAPWRIGHT_FUZZ_SCALE", "1"))
    leak = int(os.environ.get("GAPWRIGHT_LEAK_CALLS", "40000")) / 40000
    return max(1.0, fuzz, leak)


# Seconds a test may run: the slowest takes about a minute on a busy
# machine. pytest-timeout fails a test that runs over as soon as Python code
# runs again; a test stuck in one call that never returns to Python is ended
# with the whole run a minute later, every thread's stack printed, the test's
# own among them.
TIMEOUT = math.ceil(180 * time_scale())
STUCK_GRACE = 60
BOUNDED = not SANITIZED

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
# be granted, then touched. The memory bound refuses it all the same.
NEEDS_REFUSED_ALLOCATIONS = "needs_refused_allocations"

WATCHDOG_OUTPUT = pytest.StashKey()


def bound_memory():
    soft, hard = resource.getrlimit(resource.RLIMIT_DATA)
    limit = MEMORY if hard == resource.RLIM_INFINITY else min(MEMORY, hard)
    if soft == resource.RLIM_INFINITY or soft > limit:
        resource.setrlimit(resource.RLIMIT_DATA, (limit, hard))


def pytest_configure(config):
    for marker, reason in SKIPPED_WHEN_SANITIZED.items():
        config.addinivalue_line("markers", f"{marker}: {reason}; skipped in the sanitizer run")
    config.addinivalue_line(
        "markers", f"{NEEDS_REFUSED_ALLOCATIONS}: needs the kernel to refuse an allocation "
        "beyond memory; skipped where vm.overcommit_memory is 1 and nothing bounds the "
        "memory")
    if BOUNDED:
        bound_memory()
        # A copy of the terminal's standard error: the test's own is captured.
        config.stash[WATCHDOG_OUTPUT] = os.fdopen(os.dup(sys.stderr.fileno()), "w")


def pytest_unconfigure(config):
    if WATCHDOG_OUTPUT in config.stash:
        config.stash[WATCHDOG_OUTPUT].close()


def pytest_report_header(config):
    profile = "random examples" if RANDOM_EXAMPLES else "the same examples in every run"
    bounds = (f"{MEMORY >> 30} GiB of memory, {TIMEOUT} s per test"
              if BOUNDED else "no memory or time bound (sanitizer run)")
    return f"gapwright: Hypothesis draws {profile}; {bounds}"


def pytest_collection_modifyitems(config, items):
    grants_any = None
    for item in items:
        if SANITIZED:
            for marker, reason in SKIPPED_WHEN_SANITIZED.items():
                if item.get_closest_marker(marker):
                    item.add_marker(
                        pytest.mark.skip(reason=f"{reason}: skipped in the sanitizer run"))
        if item.get_closest_marker(NEEDS_REFUSED_ALLOCATIONS) and not BOUNDED:
            if grants_any is None:
                grants_any = kernel_grants_any_allocation()
            if grants_any:
                item.add_marker(pytest.mark.skip(reason="the kernel grants any allocation here"))
        if BOUNDED and config.pluginmanager.hasplugin("timeout") and \
                item.get_closest_marker("timeout") is None:
            item.add_marker(pytest.mark.timeout(TIMEOUT))


def time_limit(item):
    """The test's own timeout, or the one every test gets."""
    marker = item.get_closest_marker("timeout")
    if marker is None:
        return TIMEOUT
    return marker.kwargs.get("timeout", marker.args[0] if marker.args else TIMEOUT)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    # The last resort: a watchdog thread that needs no interpreter lock
    # prints every thread's stack, the test's own among them, and ends the
    # process.
    if BOUNDED:
        faulthandler.dump_traceback_later(time_limit(item) + STUCK_GRACE, exit=True,
                                          file=item.config.stash[WATCHDOG_OUTPUT])
    try:
        yield
    finally:
        if BOUNDED:
            faulthandler.cancel_dump_traceback_later()
