"""Creating, using and failing many times keeps no references and no memory."""
import os
import sys
import warnings

import numpy as np
import pytest

from gapwright import MAR, MNAR

DATA = np.ones((4, 3))
ROUNDS = 200_000
# A leak of 16 bytes a round would be 3.2 MB; allocator noise stays well below.
ALLOWED_GROWTH = 2 * 1024 * 1024


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Index:
    def __index__(self):
        return 7


def round_trip(obj):
    """One round of everything that can end well or badly before the data is read."""
    MAR(0.3, 0.1, 0.5, "gm", Index())
    repr(MNAR(mode="block", block_size=(0.2, 0.3), random_seed=1))
    repr(obj)
    failing = (
        lambda: MAR(mode=None),
        lambda: MNAR(block_size=[1, 2]),
        lambda: MNAR(block_size=(1,)),
        lambda: MAR(random_seed=-1),
        lambda: MAR(mode="avg"),
        lambda: MAR(mode="block"),
        lambda: MAR(seed=1),
        lambda: MNAR(*range(8)),
        lambda: obj(),
        lambda: obj(DATA, 0.1, 2),
        lambda: obj(DATA, "x"),
        lambda: obj(DATA, None),
    )
    for make in failing:
        try:
            make()
        except (TypeError, ValueError, OverflowError):
            pass
    MNAR(mode="max", mean=0.3, n_blobs=2)  # warnings, ignored by the filter


@pytest.mark.heavy
def test_no_reference_or_memory_leak():
    obj = MNAR(random_seed=5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(2_000):  # let the allocators reach their steady state
            round_trip(obj)
        counts = sys.getrefcount(MAR), sys.getrefcount(MNAR)
        before = resident_bytes()
        for _ in range(ROUNDS):
            round_trip(obj)
        after = resident_bytes()
    assert (sys.getrefcount(MAR), sys.getrefcount(MNAR)) == counts
    assert after - before < ALLOWED_GROWTH, f"grew by {after - before} bytes"


@pytest.mark.heavy
def test_failed_warnings_leak_nothing(capfd):
    # Every internal failure writes a line to stderr, so fewer rounds here.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        counts = sys.getrefcount(MAR), sys.getrefcount(MNAR)
        before = resident_bytes()
        for _ in range(20_000):
            try:
                MAR(mode="max", mean=0.3)
            except BaseException as exc:  # the internal failure
                assert exc.args[0].startswith("Something went wrong..")
        after = resident_bytes()
    capfd.readouterr()
    assert (sys.getrefcount(MAR), sys.getrefcount(MNAR)) == counts
    assert after - before < ALLOWED_GROWTH, f"grew by {after - before} bytes"
