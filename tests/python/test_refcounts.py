"""Every call, ending well or badly, gives back the references it takes.

A leaked reference to a long-lived shared object (a dtype, a type, an
exception class) costs no memory worth measuring, so it is counted: the
reference counts of the objects the boundary touches must be the same
before and after CALLS calls of one kind."""
import gc
import pickle
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from gapwright import MAR, MNAR
from seamkit import Encoder

CALLS = 1000
WARM_UP = 50  # first-use caches (NumPy's, pandas', the interpreter's) fill here

# Objects every path may touch. Static types (ndarray, the exception
# classes) gain no reference from their instances, so only a reference the
# code takes to the type itself shows there; the dtypes and the heap types
# (DataFrame, memmap, the module's classes) also count their live instances.
SHARED = {
    "float64 dtype": np.dtype("float64"), "object dtype": np.dtype(object),
    "int64 dtype": np.dtype("int64"), "ndarray": np.ndarray, "memmap": np.memmap,
    "DataFrame": pd.DataFrame, "TypeError": TypeError, "ValueError": ValueError,
    "RuntimeError": RuntimeError, "OverflowError": OverflowError, "MemoryError": MemoryError,
    "UserWarning": UserWarning, "Exception": Exception, "MAR": MAR, "MNAR": MNAR,
    "Encoder": Encoder,
}
# None is referenced from everywhere and its count moves by itself; a leak
# of one reference per call would move it by CALLS.
NONE_DRIFT = CALLS // 10

DATA = np.random.default_rng(5).normal(size=(12, 4))


class Refused(Exception):
    """Raised by a cell's own code: passed through, never swallowed."""


class NoText:
    """A cell that is no number and whose str() fails."""

    def __init__(self, error):
        self.error = error

    def __str__(self):
        raise self.error


class RefusingNumber:
    def __float__(self):
        raise Refused("no number")


class FrameLike:
    """Read as a frame by its type name."""

    def __init__(self, shape, values=True):
        self.columns = ["a", "b"]
        self.shape = shape
        if values:
            self.values = np.ones((2, 2))


FrameLike.__name__ = "DataFrame"


def fails(error, call, *args):
    def once():
        try:
            call(*args)
        except error:
            return
        raise AssertionError(f"{call!r} did not raise {error.__name__}")
    return once


def succeeds(call, *args):
    return lambda: call(*args)


def mixed_array():
    return np.array([[1.5, "b", 3, None], [2.5, "a", 4, np.nan], [np.nan, "b", 5, "x"],
                     [4.5, None, 6, 7]], dtype=object)


def mixed_frame():
    return pd.DataFrame({"n": [1.0, 2.0, np.nan, 4.0], "i": [1, 2, 3, 4],
                         "t": ["x", None, "y", "x"], "o": [1, "a", 2.5, None],
                         "nullable": pd.array([1, None, 3, 4], dtype="Int64"),
                         "b": [True, False, True, True]})


def reentrant_cell(obj):
    """A cell whose float() calls the object that is reading it."""
    class Reentrant:
        def __float__(self):
            return obj(DATA, 0.1)  # RuntimeError: the object is in use
    return np.array([[1.0, Reentrant()], [2.0, 3.0]], dtype=object)


# name: (warning filter, make) where make() returns the call to repeat and
# the inputs it must leave as it found them.
def paths(tmp_path):
    float_path = {
        f"float {cls.__name__} {mode}": ("ignore", lambda cls=cls, mode=mode: (
            succeeds(cls(mode=mode, random_seed=1), DATA, 0.2), [DATA]))
        for cls, modes in ((MNAR, ("gm", "max", "min", "block", "blob")), (MAR, ("gm", "max", "min")))
        for mode in modes
    }

    def memmap():
        mapped = np.memmap(tmp_path / "data.bin", dtype="float64", mode="w+", shape=DATA.shape)
        mapped[:] = DATA
        return succeeds(MNAR(mode="max", random_seed=1), mapped, 0.2), [mapped]

    def strided():
        reordered = np.asfortranarray(DATA)[::-1]
        return succeeds(MAR(mode="min", random_seed=1), reordered, 0.2), [reordered]

    cells = {
        "cells " + name: ("ignore", lambda data=data, cls=cls: (
            succeeds(cls(mode="max", random_seed=2), data, 0.25), [data]))
        for name, data, cls in (
            ("object MNAR", mixed_array(), MNAR),
            ("object MAR", mixed_array()[:, [0, 2]], MAR),
            ("int64", np.arange(12).reshape(4, 3), MNAR),
            ("bool", np.eye(4, dtype=bool), MNAR),
            ("float32", DATA.astype(np.float32), MNAR),
            ("str", np.array([["a", "b"], ["c", "a"], ["b", "b"]]), MNAR),
            ("datetime", np.array([["2020-01-01", "NaT"], ["2021-05-05", "2022-02-02"]],
                                  dtype="datetime64[D]"), MNAR),
        )
    }
    frames = {
        "frame " + name: ("ignore", lambda data=data, cls=cls: (
            succeeds(cls(mode="max", random_seed=3), data, 0.2), [data]))
        for name, data, cls in (
            ("mixed MNAR", mixed_frame(), MNAR),
            ("numbers MAR", pd.DataFrame(DATA), MAR),
            ("empty", pd.DataFrame({"a": [], "b": []}), MNAR),
            ("float labels", pd.DataFrame(DATA, columns=[0.5, 1.5, 2.5, 3.5]), MNAR),
            ("tuple labels", pd.DataFrame(DATA, columns=pd.MultiIndex.from_product(
                [["a", "b"], [1, 2]])), MAR),
        )
    }

    def encoder(method):
        def make():
            frame, array = mixed_frame(), mixed_array()
            enc, other = Encoder(), Encoder()
            frame_codes, array_codes = enc.encode(frame)[0], other.encode(array)[0]
            state = enc.__getstate__()
            return {
                "encode array": (lambda: other.encode(array), [array]),
                "encode frame": (lambda: enc.encode(frame), [frame]),
                "decode array": (lambda: other.decode(array_codes), [array_codes]),
                "decode frame": (lambda: enc.decode(frame_codes), [frame_codes]),
                "getstate": (enc.__getstate__, []),
                "setstate": (lambda: enc.__setstate__(state), [state]),
                "pickle": (lambda: pickle.loads(pickle.dumps(enc)), []),
            }[method]
        return ("ignore", make)

    encoders = {f"Encoder {m}": encoder(m) for m in (
        "encode array", "encode frame", "decode array", "decode frame", "getstate", "setstate",
        "pickle")}

    def failing(error, call, *args, warning_filter="ignore"):
        return (warning_filter, lambda: (fails(error, call, *args), list(args)))

    obj = MNAR(mode="max", random_seed=4)
    enc = Encoder()
    enc.encode(mixed_array())
    state = enc.__getstate__()
    stuck_mar = np.random.default_rng(1).normal(size=(10, 3))
    shortfall = np.ones((12, 6))
    shortfall[::2] = np.nan
    failures = {
        # arguments
        "missing_rate text": failing(TypeError, obj, DATA, "x"),
        "no arguments": failing(TypeError, obj),
        "surplus argument": failing(TypeError, obj, DATA, 0.1, 2),
        "block_size list": failing(TypeError, lambda: MNAR(mode="block", block_size=[1, 2])),
        "negative seed": failing(OverflowError, lambda: MAR(random_seed=-1)),
        "huge seed": failing(OverflowError, lambda: MNAR(random_seed=2**64)),
        "unknown mode": failing(ValueError, lambda: MAR(mode="avg", mean=0.2)),
        "MAR block": failing(ValueError, lambda: MAR(mode="block")),
        "mode None": failing(TypeError, lambda: MNAR(mode=None)),
        # containers
        "list": failing(TypeError, obj, [[1.0, 2.0]], 0.1),
        "one dimension": failing(ValueError, obj, np.ones(3), 0.1),
        "three dimensions": failing(ValueError, obj, np.ones((2, 2, 2)), 0.1),
        "huge shape": failing(MemoryError, obj, FrameLike((2**62, 2**62)), 0.1),
        "frame without values": failing(TypeError, obj, FrameLike((2, 2), values=False), 0.1),
        "label str raises": failing(Refused, obj, pd.DataFrame(np.ones((2, 2)), columns=pd.Index(
            [0.5, NoText(Refused("x"))], dtype=object)), 0.1),
        "huge blob count": failing(MemoryError, MNAR(mode="blob", n_blobs=2**62, random_seed=1),
                                   DATA, 0.1),
        # warnings turned into errors
        "mode warning": failing(UserWarning, lambda: MNAR(mode="max", mean=0.3),
                                warning_filter="error"),
        "cap warning floats": failing(UserWarning, obj, DATA, 0.9, warning_filter="error"),
        "cap warning frame": failing(UserWarning, obj, mixed_frame(), 0.9, warning_filter="error"),
        "blob shortfall": failing(UserWarning, lambda: MNAR(mode="blob", n_blobs=4, random_seed=5)(
            shortfall, 0.3), warning_filter="error"),
        # cells
        "str raises": failing(ValueError, obj, np.array([["a"], [NoText(ValueError("x"))]],
                                                        dtype=object), 0.1),
        "str raises own": failing(Refused, obj, np.array([[NoText(Refused("x"))], ["a"]],
                                                         dtype=object), 0.1),
        "str raises in frame": failing(RuntimeError, obj, pd.DataFrame(
            {"a": [1.0, 2.0], "b": ["a", NoText(RuntimeError("x"))]}), 0.1),
        "float raises": failing(Refused, obj, np.array([[1.0], [RefusingNumber()]], dtype=object),
                                0.1),
        "re-entrant": failing(RuntimeError, obj, reentrant_cell(obj), 0.1),
        # generation
        "MAR pass limit": failing(RuntimeError, MAR(mode="max", max_missing_per_column=1,
                                                    random_seed=1), stuck_mar, 0.9),
        "MNAR out of cells": failing(RuntimeError, MNAR(mode="max", max_missing_per_column=5,
                                                        random_seed=1), DATA[:2], 0.99),
        "no blobs": failing(RuntimeError, MNAR(mode="blob", n_blobs=0, random_seed=1), DATA, 0.2),
        # the Encoder
        "encode list": failing(TypeError, enc.encode, [[1, "a"]]),
        "decode other shape": failing(ValueError, enc.decode, np.ones((4, 1))),
        "setstate cut": failing(ValueError, enc.__setstate__, state[:-3]),
        "setstate bad tag": failing(ValueError, enc.__setstate__, b"\x01" + b"\xff" * 8),
        "setstate bytearray": failing(TypeError, enc.__setstate__, bytearray(state)),
    }
    return {**float_path, "float memmap": ("ignore", memmap), "float strided": ("ignore", strided),
            **cells, **frames, **encoders, **{"fails " + k: v for k, v in failures.items()}}


PATHS = list(paths(None))


def counts(tracked):
    # Until nothing is left: freeing one cycle (a failed test's traceback)
    # can make others unreachable.
    while gc.collect():
        pass
    return {name: sys.getrefcount(o) for name, o in tracked.items()}


@pytest.mark.parametrize("name", PATHS)
def test_references_come_back(name, tmp_path):
    warning_filter, make = paths(tmp_path)[name]
    with warnings.catch_warnings():
        warnings.simplefilter(warning_filter)
        call, inputs = make()
        tracked = {**SHARED, **{f"input {i}": o for i, o in enumerate(inputs)}}
        for _ in range(WARM_UP):
            call()
        before, none_before = counts(tracked), sys.getrefcount(None)
        for _ in range(CALLS):
            call()
        after, none_after = counts(tracked), sys.getrefcount(None)
    changed = {k: after[k] - before[k] for k in before if after[k] != before[k]}
    assert changed == {}, f"{CALLS} calls changed reference counts by {changed}"
    assert abs(none_after - none_before) < NONE_DRIFT
