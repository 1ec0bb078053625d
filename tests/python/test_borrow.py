"""One call at a time per object: a use of an object made while one of its
own calls runs (from a conversion, a data cell or a warning inside that
call) is refused with a borrow error, unless both uses only read. A refused
use changes nothing, the call goes on or ends as it would have, and the
object is free again afterwards. Uses from other threads: test_threads.py."""
import warnings

import numpy as np
import pytest

from gapwright import MAR, MNAR
from seamkit import Encoder

X = np.arange(20.0).reshape(5, 4)
# 0.95 of this is above the cap of 0.64, so the call warns before it draws.
WARNS = np.arange(50.0).reshape(10, 5)
TEXTS = np.array([["b", 1.0], ["a", 2.0]], dtype=object)
CODES = np.array([[1.0, 1.0], [0.0, 2.0]])
OTHER = MNAR(mode="blob")

BORROWED = (RuntimeError, "Already borrowed")
MUTABLY = (RuntimeError, "Already mutably borrowed")


class Stop(Exception):
    """Ends the outer call once the inner use has been tried."""


class Hook:
    """Runs where Python code runs inside the outer call: tries the inner use
    twice (a refusal must leave the object as it found it) and records each
    outcome; with `raising`, tries once and lets the refusal out."""

    def __init__(self, inner, obj, raising):
        self.inner, self.obj, self.raising = inner, obj, raising
        self.state = obj.__getstate__() if isinstance(obj, Encoder) else None
        self.outcomes = []

    def __call__(self):
        if self.inner is None:  # the twin's call: nothing runs inside it
            return
        for _ in range(1 if self.raising else 2):
            try:
                self.outcomes.append(self.inner(self))
            except Exception as exc:  # recorded for the test
                self.outcomes.append(exc)
        if self.raising and isinstance(self.outcomes[-1], Exception):
            raise self.outcomes[-1]


class Cell:
    """A data cell whose conversion runs the hook."""

    def __init__(self, hook, value):
        self.hook, self.value = hook, value

    def __float__(self):
        self.hook()
        return self.value


def call_from_rate(obj, hook):
    class Rate:
        def __float__(self):
            hook()
            raise Stop

    return obj(X, Rate())


def call_from_cell(obj, hook):
    data = X.astype(object)
    data[0, 0] = Cell(hook, 1.0)
    return obj(data, 0.2)


def call_from_warning(obj, hook):
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = lambda *args, **kwargs: hook()
        return obj(WARNS, 0.95)


def encode_from_cell(obj, hook):
    return obj.encode(np.array([[Cell(hook, 1.0)]], dtype=object))


def decode_from_cell(obj, hook):
    data = CODES.astype(object)
    data[0, 0] = Cell(hook, 0.0)
    return obj.decode(data)


# outer use -> (what runs it, whether the inner refusal ends it, what the
# object encodes first)
OUTER = {
    "call, from the rate": (call_from_rate, False, None),
    "call, from a cell": (call_from_cell, False, None),
    "call, from a warning": (call_from_warning, False, None),
    "call, from a warning that lets the refusal out": (call_from_warning, True, None),
    "encode, from a cell": (encode_from_cell, False, None),
    "encode, from a cell that lets the refusal out": (encode_from_cell, True, None),
    "decode, from a cell": (decode_from_cell, False, TEXTS),
}
# What decode gives for CODES with the cell read as 0.0.
DECODED = repr([["a", 1.0], ["a", 2.0]])

INNER = {
    "repr": lambda h: repr(h.obj),
    "call": lambda h: h.obj(X, 0.1),
    "call by keywords": lambda h: h.obj(data=X, missing_rate="x"),
    "call without a rate": lambda h: h.obj(X),
    "repr of another object": lambda h: repr(OTHER),
    "encode": lambda h: h.obj.encode(np.ones((1, 1))),
    "decode": lambda h: h.obj.decode(CODES).tolist(),
    "getstate": lambda h: h.obj.__getstate__() == h.state,
    "setstate": lambda h: h.obj.__setstate__(h.state),
}

# (object, outer use, inner use, expected: (error type, text), or the value returned)
GENERATOR_CASES = [
    ("call, from the rate", "repr", MUTABLY),
    ("call, from the rate", "call", BORROWED),
    ("call, from the rate", "call by keywords", BORROWED),
    # Binding fails before the object is taken.
    ("call, from the rate", "call without a rate",
     (TypeError, "{C}.__call__() missing 1 required positional argument: 'missing_rate'")),
    ("call, from the rate", "repr of another object", "MNAR[Blobs(3)]"),
    ("call, from a cell", "call", BORROWED),
    ("call, from a cell", "repr", MUTABLY),
    ("call, from a warning", "call", BORROWED),
    ("call, from a warning", "repr", MUTABLY),
    ("call, from a warning that lets the refusal out", "call", BORROWED),
]
CASES = [(cls, *case) for cls in ("MAR", "MNAR") for case in GENERATOR_CASES] + [
    ("Encoder", "encode, from a cell", "getstate", MUTABLY),
    ("Encoder", "encode, from a cell", "setstate", BORROWED),
    ("Encoder", "encode, from a cell that lets the refusal out", "encode", BORROWED),
    ("Encoder", "encode, from a cell that lets the refusal out", "decode", MUTABLY),
    # Two readers at once are fine.
    ("Encoder", "decode, from a cell", "getstate", True),
    ("Encoder", "decode, from a cell", "decode", [["b", 1.0], ["a", 2.0]]),
    ("Encoder", "decode, from a cell", "encode", BORROWED),
    ("Encoder", "decode, from a cell", "setstate", BORROWED),
]

MAKE = {
    "MAR": lambda: MAR(mode="max", random_seed=5),
    "MNAR": lambda: MNAR(mode="max", random_seed=5),
    "Encoder": Encoder,
}


def outcome_of(run):
    """What a use ended in, comparable between an object and its twin."""
    try:
        out = run()
    except Exception as exc:  # compared by the test
        return (type(exc), exc.args)
    parts = out if isinstance(out, tuple) else (out,)
    return tuple(p.tobytes() if isinstance(p, np.ndarray) and p.dtype != object
                 else repr(p.tolist()) if isinstance(p, np.ndarray) else p for p in parts)


@pytest.mark.parametrize("kind, outer, inner, expected", CASES,
                         ids=[f"{k}: {o} / {i}" for k, o, i, _ in CASES])
def test_use_from_inside_a_call(kind, outer, inner, expected, capfd):
    run, raising, setup = OUTER[outer]
    obj, twin = MAKE[kind](), MAKE[kind]()
    if setup is not None:
        obj.encode(setup)
        twin.encode(setup)
    hook = Hook(INNER[inner], obj, raising)
    if raising:
        with pytest.raises(Exception) as excinfo:
            run(obj, hook)
        # The refusal itself comes out, as Python code would see it.
        assert excinfo.value is hook.outcomes[-1]
        if isinstance(obj, Encoder):
            assert excinfo.value.__notes__ == ["while reading cell (0, 0)"]
    else:
        # The call ends as a twin's call in which nothing ran inside it: a
        # refused use drew nothing and changed nothing.
        got = outcome_of(lambda: run(obj, hook))
        assert got == outcome_of(lambda: run(twin, Hook(None, twin, False)))
        if outer == "decode, from a cell":
            assert got == (DECODED,)
    assert len(hook.outcomes) == (1 if raising else 2)
    for got in hook.outcomes:
        if isinstance(expected, tuple):
            error, text = expected
            assert type(got) is error, repr(got)
            assert got.args == (text.format(C=kind),)
        else:
            assert got == expected
    assert capfd.readouterr().err == ""
    # Free again, for shared and exclusive use, and in step with the twin.
    if isinstance(obj, Encoder):
        assert obj.__getstate__() == twin.__getstate__()
        assert obj.encode(np.ones((1, 1)))[1] is None
    else:
        assert repr(obj) == repr(twin) == f"{kind}[MAX]"
        with pytest.raises(TypeError) as caught:
            obj(X, "x")
        assert caught.value.__notes__ == ["while processing 'missing_rate'"]
        assert obj(X, 0.3).tobytes() == twin(X, 0.3).tobytes()
