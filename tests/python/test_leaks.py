"""Creating, using and failing many times keeps no references and no memory."""
import os
import sys
import warnings

import numpy as np
import pytest

import pandas as pd

from gapwright import MAR, MNAR
from seamkit import Encoder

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
def test_failed_warnings_leak_nothing():
    obj = MNAR(mode="max", random_seed=1)
    data = np.ones((4, 4))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        counts = sys.getrefcount(MAR), sys.getrefcount(MNAR), sys.getrefcount(data)
        before = resident_bytes()
        for _ in range(20_000):
            for make in (lambda: MAR(mode="max", mean=0.3), lambda: obj(data, 0.9)):
                try:
                    make()
                except UserWarning:
                    pass
                else:
                    raise AssertionError("the warning was not raised")
        after = resident_bytes()
    assert (sys.getrefcount(MAR), sys.getrefcount(MNAR), sys.getrefcount(data)) == counts
    assert after - before < ALLOWED_GROWTH, f"grew by {after - before} bytes"


# --- every path, succeeding and failing --------------------------------------
#
# GAPWRIGHT_LEAK_CALLS sets the calls made on each path (a million by hand;
# the default keeps the run short). Frame calls cost far more, so that path
# makes a tenth of them.

LEAK_CALLS = int(os.environ.get("GAPWRIGHT_LEAK_CALLS", "40000"))


class Refused(Exception):
    """Raised by a cell's conversion: passed through, never swallowed."""


class RefusingCell:
    def __float__(self):
        raise Refused("no")


class RefusingLabel:
    def __str__(self):
        raise Refused("no")


def expect(error, call, *args):
    try:
        call(*args)
    except error:
        return
    raise AssertionError(f"{call!r} did not raise {error.__name__}")


def float_path():
    data = np.random.default_rng(1).standard_normal((10, 5))
    objs = [MNAR(mode=m, random_seed=3) for m in ("gm", "max", "block", "blob")]
    objs.append(MAR(mode="gm", random_seed=3))
    small = MNAR(mode="max", max_missing_per_column=5, random_seed=3)

    def one_round():
        for obj in objs:
            obj(data, 0.1)
        expect(RuntimeError, small, data[:2], 0.99)  # more holes than cells
        expect(TypeError, objs[0], data, "x")

    return one_round, [data, *objs, small, np.ndarray]


def cell_path():
    text = "shared-text"
    data = np.array([[1.5, text, 3], [2.5, "b", 4], [None, text, 5], [4.5, "c", 6]], dtype=object)
    failing = data.copy()
    failing[1, 2] = RefusingCell()
    obj, enc = MNAR(mode="max", random_seed=4), Encoder()

    def one_round():
        obj(data, 0.25)
        enc.encode(data)
        expect(Refused, obj, failing, 0.25)
        expect(Refused, enc.encode, failing)

    return one_round, [data, failing, text, obj, enc, Refused, RefusingCell]


def frame_path():
    frame = pd.DataFrame({"n": [1.0, 2.0, 3.0, 4.0], "i": [1, 2, 3, 4],
                          "t": ["x", None, "y", "x"], "o": [1, "a", 2.5, None]})
    # Labels read one by one with str(), and one whose str() raises.
    float_labels = pd.DataFrame(np.ones((2, 2)), columns=pd.Index([0.5, 1.5], dtype=object))
    bad_labels = pd.DataFrame(np.ones((2, 2)), columns=pd.Index([0.5, RefusingLabel()],
                                                                dtype=object))
    obj, enc = MAR(mode="min", random_seed=5), Encoder()

    def one_round():
        # Low enough that a target column with a missing cell can still give it.
        obj(frame, 0.1)
        enc.decode(enc.encode(frame)[0])
        obj(float_labels, 0.2)
        expect(Refused, obj, bad_labels, 0.2)

    return one_round, [frame, float_labels, bad_labels, obj, enc, pd.DataFrame]


def encoder_path():
    enc = Encoder()
    enc.encode(np.array([["b", 1.0], ["a", 2.0], ["nan", 3.0]], dtype=object))
    state = enc.__getstate__()
    corrupt = state[:-9] + b"\xff" * 9  # a count beyond the bytes, or a bad tag
    import pickle

    def one_round():
        pickle.loads(pickle.dumps(enc))
        enc.__setstate__(state)
        expect(ValueError, enc.__setstate__, b"\x01" + b"\xff" * 8)
        expect(ValueError, enc.__setstate__, corrupt)
        expect(TypeError, enc.__setstate__, bytearray(state))

    return one_round, [enc, state, Encoder]


# path: (setup, calls a round makes, divisor of the calls)
LEAK_PATHS = {"float": (float_path, 7, 1), "cells": (cell_path, 4, 1), "frames": (frame_path, 5, 10),
              "encoder": (encoder_path, 5, 1)}


def measure(path, rounds):
    """(rss before, rss after, refcounts before, refcounts after) of `rounds` rounds."""
    one_round, tracked = path()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(max(200, rounds // 20)):  # allocators reach their steady state
            one_round()
        counts = [sys.getrefcount(o) for o in tracked]
        before = resident_bytes()
        for _ in range(rounds):
            one_round()
        after = resident_bytes()
    return before, after, counts, [sys.getrefcount(o) for o in tracked]


@pytest.mark.heavy
@pytest.mark.parametrize("name", list(LEAK_PATHS))
def test_every_path_keeps_references_and_memory_flat(name):
    path, per_round, divisor = LEAK_PATHS[name]
    rounds = max(1, LEAK_CALLS // (per_round * divisor))
    before, after, counts, counts_after = measure(path, rounds)
    print(f"{name}: {rounds} rounds of {per_round} calls, resident {before / 2**20:.1f} MiB"
          f" -> {after / 2**20:.1f} MiB, references {counts} -> {counts_after}")
    assert counts_after == counts
    # 16 bytes a round: a leak of one small block per round shows at a
    # million calls.
    allowed = max(ALLOWED_GROWTH, 16 * rounds)
    assert after - before < allowed, f"grew by {after - before} bytes"
