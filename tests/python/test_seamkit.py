"""The seamkit module: Encoder's surface, encode and decode, and its state."""
import copy
import inspect
import pickle
import random
import struct
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import seamkit
from seamkit import Encoder
from state_layout import make_state, parse_state, u64


WORKED = make_state([1], {1: {"a": 0, "b": 1, "nan": None}}, {1: {0: "a", 1: "b"}})


def worked_data():
    return np.array([[1.0, "b"], [2.0, "a"], [3.0, float("nan")]], dtype=object)


# --- module and class ------------------------------------------------------------

def test_module_and_class_surface():
    assert seamkit.__all__ == ["Encoder"]
    assert seamkit.__doc__
    assert Encoder.__module__ == "seamkit" and Encoder.__qualname__ == "Encoder"
    assert Encoder.__text_signature__ == "(encoding=None)"
    assert Encoder.__doc__ == ""
    assert [(n, getattr(Encoder, n).__text_signature__) for n in
            ("encode", "decode", "__getstate__", "__setstate__")] == [
        ("encode", "($self, obj)"), ("decode", "($self, obj)"),
        ("__getstate__", "($self)"), ("__setstate__", "($self, state)")]
    assert list(inspect.signature(Encoder.encode).parameters) == ["self", "obj"]
    with pytest.raises(TypeError):
        type("Sub", (Encoder,), {})
    assert not hasattr(Encoder(), "__dict__")


@pytest.mark.parametrize("args, kwargs", [((), {}), ((None,), {}), (("label",), {}),
                                          ((), {"encoding": "label"})])
def test_constructor_accepts_label(args, kwargs):
    assert Encoder(*args, **kwargs).__getstate__() == b"\x00" * 5


@pytest.mark.parametrize("call, exc, message, note", [
    (lambda: Encoder("Label"), ValueError,
     "Label is not a supported encoding strategy for strings!", None),
    (lambda: Encoder(5), TypeError, "'int' object is not an instance of 'str'",
     "while processing 'encoding'"),
    (lambda: Encoder("label", 1), TypeError,
     "Encoder.__new__() takes from 0 to 1 positional arguments but 2 were given", None),
    (lambda: Encoder(strategy="label"), TypeError,
     "Encoder.__new__() got an unexpected keyword argument 'strategy'", None),
    (lambda: Encoder("label", encoding="label"), TypeError,
     "Encoder.__new__() got multiple values for argument 'encoding'", None),
    (lambda: Encoder().encode(), TypeError,
     "Encoder.encode() missing 1 required positional argument: 'obj'", None),
    (lambda: Encoder().decode(np.ones((1, 1)), 2), TypeError,
     "Encoder.decode() takes 1 positional arguments but 2 were given", None),
    (lambda: Encoder().decode(data=np.ones((1, 1))), TypeError,
     "Encoder.decode() got an unexpected keyword argument 'data'", None),
    (lambda: Encoder().__setstate__(), TypeError,
     "Encoder.__setstate__() missing 1 required positional argument: 'state'", None),
    (lambda: Encoder().__setstate__(b"", state=b""), TypeError,
     "Encoder.__setstate__() got multiple values for argument 'state'", None),
    (lambda: Encoder().__setstate__(bytearray(5)), TypeError,
     "'bytearray' object is not an instance of 'bytes'", "while processing 'state'"),
    (lambda: Encoder().__setstate__("\0" * 5), TypeError,
     "'str' object is not an instance of 'bytes'", "while processing 'state'"),
    (lambda: Encoder().__setstate__(None), TypeError,
     "'None' is not an instance of 'bytes'", "while processing 'state'"),
    (lambda: Encoder().__getstate__(1), TypeError, None, None),
])
def test_argument_errors(call, exc, message, note):
    with pytest.raises(exc) as excinfo:
        call()
    if message is not None:
        assert str(excinfo.value) == message
    assert getattr(excinfo.value, "__notes__", [None]) == [note]


def test_keywords_bind_like_positions():
    enc = Encoder(encoding=None)
    out, columns = enc.encode(obj=worked_data())
    assert columns == [1]
    assert enc.decode(obj=out)[:, 1].tolist() == ["b", "a", "NaN"]
    other = Encoder()
    assert other.__setstate__(state=enc.__getstate__()) is None
    assert other.decode(out)[:, 1].tolist() == ["b", "a", "NaN"]


# --- encode and decode ---------------------------------------------------------

def test_worked_example():
    enc = Encoder()
    out, columns = enc.encode(worked_data())
    assert columns == [1]
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, [[1, 1], [2, 0], [3, np.nan]])
    state = enc.__getstate__()
    assert len(state) == 151
    assert parse_state(state) == parse_state(WORKED)
    back = enc.decode(out)
    assert back.dtype == object
    assert back[:, 1].tolist() == ["b", "a", "NaN"]
    assert back[:, 0].tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize("texts, codes, encoder", [
    (["b", "a", "b", "c"], [1, 0, 1, 2], {"a": 0, "b": 1, "c": 2}),
    (["x", "nan", "NaN", "<NA>", "x"], [0, None, None, None, 0],
     {"x": 0, "nan": None, "NaN": None, "<NA>": None}),
    (["a", "B", "9", "10"], [3, 2, 1, 0], {"10": 0, "9": 1, "B": 2, "a": 3}),
    (["z", "", "a"], [2, 0, 1], {"": 0, "a": 1, "z": 2}),
    (["None", "NAN", "NA", "nan ", "null"], [2, 1, 0, 3, 4],
     {"NA": 0, "NAN": 1, "None": 2, "nan ": 3, "null": 4}),
    (["nan", "<NA>", "NaN"], [None, None, None], {"nan": None, "<NA>": None, "NaN": None}),
    (["\u00e9", "e\u0301"], [1, 0], {"e\u0301": 0, "\u00e9": 1}),
])
def test_label_codes(texts, codes, encoder):
    enc = Encoder()
    out, columns = enc.encode(np.array([[t] for t in texts], dtype=object))
    assert columns == [0]
    assert [None if np.isnan(x) else x for x in out[:, 0]] == codes
    record, member = parse_state(enc.__getstate__())
    assert member == 0
    assert record == ([0], {0: encoder},
                      {0: {code: t for t, code in encoder.items() if code is not None}})


def test_encode_of_float64_clears_the_record():
    enc = Encoder()
    enc.encode(worked_data())
    data = np.arange(4.0).reshape(2, 2)
    out, columns = enc.encode(data)
    assert columns is None
    assert out.tolist() == data.tolist() and out is not data
    assert enc.__getstate__() == b"\x00" * 5
    assert enc.decode(data).dtype == np.float64


def test_encode_of_integers_keeps_an_empty_record():
    enc = Encoder()
    out, columns = enc.encode(np.array([[1, 2], [3, 4]]))
    assert columns == [] and out.dtype == np.float64
    assert enc.__getstate__() == b"\x01" + b"\x00" * 24 + b"\x00" * 4


def test_encode_of_a_frame_gives_codes_as_floats():
    frame = pd.DataFrame({"k": ["q", "p", "q"], "n": [1, 2, 3]})
    enc = Encoder()
    out, columns = enc.encode(frame)
    assert columns == [0]
    assert out.dtypes.tolist() == [np.float64, np.float64]
    assert out["k"].tolist() == [1.0, 0.0, 1.0]
    record, _ = parse_state(enc.__getstate__())
    assert record == ([0], {0: {"p": 0, "q": 1}}, {0: {0: "p", 1: "q"}})


def test_decode_reads_fresh_codes_with_the_remembered_maps():
    enc = Encoder()
    enc.encode(np.array([["x"], ["y"]], dtype=object))
    # The input's own texts get fresh codes (m -> 0, z -> 1), which are then
    # read with the remembered map (0 -> x, 1 -> y).
    back = enc.decode(np.array([["z"], ["m"]], dtype=object))
    assert back[:, 0].tolist() == ["y", "x"]


@pytest.mark.parametrize("code, expected", [
    (1.7, "b"), (1.0, "b"), (0.2, "a"), (-3.0, "a"), (-0.0, "a"), (-np.inf, "a"),
    (5.0, "NaN"), (1e30, "max"), (np.inf, "max"), (np.nan, "NaN"),
])
def test_codes_are_truncated_and_saturated(code, expected):
    enc = Encoder()
    enc.__setstate__(make_state([0], {}, {0: {0: "a", 1: "b", 2**64 - 1: "max"}}))
    assert enc.decode(np.array([[code]]))[0, 0] == expected
    frame = enc.decode(pd.DataFrame({"c": [code]}))
    assert frame["c"].tolist() == [None if expected == "NaN" else expected]


@pytest.mark.parametrize("state, message", [
    (make_state([0], {}, {}), "the encoder's text column 0 has no decoder map"),
    (make_state([3], {}, {3: {0: "a"}}),
     "the encoder's text column 3 is not in the data (it has 2 columns)"),
])
def test_a_record_that_does_not_fit_the_data_is_refused(state, message):
    enc = Encoder()
    enc.__setstate__(state)
    for data in (np.zeros((2, 2)), pd.DataFrame(np.zeros((2, 2))), np.zeros((0, 2))):
        with pytest.raises(ValueError) as excinfo:
            enc.decode(data)
        assert excinfo.value.args == (message,)
    # The object is free again and unchanged.
    assert parse_state(enc.__getstate__()) == parse_state(state)


def test_instances_leave_no_references_behind():
    before = sys.getrefcount(Encoder)
    for _ in range(200):
        enc = Encoder()
        enc.encode(worked_data())
        enc.__setstate__(enc.__getstate__())
        del enc
    assert sys.getrefcount(Encoder) == before


# --- the state ---------------------------------------------------------------

def test_setstate_replaces_the_record():
    enc = Encoder()
    enc.__setstate__(WORKED)
    assert parse_state(enc.__getstate__()) == parse_state(WORKED)
    assert enc.decode(np.array([[0.0, 1.0]]))[0].tolist() == [0.0, "b"]
    enc.__setstate__(b"\x00" * 5)
    assert enc.__getstate__() == b"\x00" * 5


def test_trailing_bytes_are_ignored():
    enc = Encoder()
    enc.__setstate__(WORKED + b"\xff" * 9)
    assert parse_state(enc.__getstate__()) == parse_state(WORKED)


class SubBytes(bytes):
    pass


def test_bytes_subclasses_are_states():
    enc = Encoder()
    enc.__setstate__(SubBytes(WORKED))
    assert parse_state(enc.__getstate__()) == parse_state(WORKED)


@pytest.mark.parametrize("state, description", [
    (b"", "io error: unexpected end of file"),
    (b"\x02", "tag for enum is not valid, found 2"),
    (b"\x00\x01\x00\x00\x00", "invalid value: integer `1`, expected variant index 0 <= i < 1"),
    (b"\x00\x00\x00", "io error: unexpected end of file"),
    (WORKED[:49], "io error: "),  # the length of "a" read, not its byte
    (WORKED[:86], "io error: "),  # inside "nan"
    (WORKED[:48], "io error: unexpected end of file"),  # inside a length
    (make_state([0], {0: {b"a\xff": 0}}, {}),
     "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"),
    (make_state([0], {}, {0: {0: b"ab\xe2\x82"}}),
     "string is not valid utf8: incomplete utf-8 byte sequence from index 2"),
    (WORKED[:50] + b"\x05" + WORKED[51:],
     "tag for enum is not valid, found 5"),
])
def test_unreadable_states_leave_the_object_as_it_was(state, description):
    enc = Encoder()
    enc.encode(worked_data())
    before = enc.__getstate__()
    with pytest.raises(ValueError) as excinfo:
        enc.__setstate__(state)
    assert str(excinfo.value) == "failed to unpickle Quillmender: " + description
    assert excinfo.value.args == (str(excinfo.value),)
    assert enc.__getstate__() == before


def test_corrupt_states_never_crash_and_never_half_apply():
    rng = random.Random(20240229)
    enc = Encoder()
    enc.encode(worked_data())
    good = enc.__getstate__()
    other = make_state([0, 4], {0: {"x": 0}, 4: {}}, {0: {0: "x"}, 4: {}})
    failures = 0
    for i in range(4000):
        state = bytearray(rng.choice([good, other]))
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(state))
            if rng.random() < 0.3:
                state[at:at + 8] = struct.pack("<Q", rng.getrandbits(64))[:len(state) - at]
            else:
                state[at] = rng.getrandbits(8)
        if rng.random() < 0.5:
            del state[rng.randrange(len(state) + 1):]
        try:
            enc.__setstate__(bytes(state))
        except ValueError as e:
            failures += 1
            assert str(e).startswith("failed to unpickle Quillmender: ")
            assert parse_state(enc.__getstate__()) == parse_state(good)
        else:
            # Whatever was read is written back as an equivalent state.
            reread = Encoder()
            reread.__setstate__(enc.__getstate__())
            assert parse_state(reread.__getstate__()) == parse_state(enc.__getstate__())
            enc.__setstate__(good)
    assert failures > 1000


def test_huge_counts_run_out_of_bytes_not_memory():
    for state in (b"\x01" + u64(2**62),
                  b"\x01" + u64(0) + u64(1) + u64(0) + u64(2**63),
                  b"\x01" + u64(0) + u64(2**60) + u64(0) + u64(0)):
        with pytest.raises(ValueError, match="io error"):
            Encoder().__setstate__(state)


# --- pickling ----------------------------------------------------------------

def sample_encoder():
    enc = Encoder()
    frame = pd.DataFrame({"k": ["é", "a", None, "nan"], "n": [1.5, 2, 3, 4],
                          "m": ["", "x", "x", " "]})
    enc.encode(frame)
    return enc, frame


def decoded(enc, data):
    codes = seamkit.Encoder().encode(data)[0]
    return enc.decode(codes)


@pytest.mark.parametrize("protocol", [2, 3, 4, 5])
def test_pickle_round_trip(protocol):
    enc, frame = sample_encoder()
    clone = pickle.loads(pickle.dumps(enc, protocol=protocol))
    assert type(clone) is Encoder and clone is not enc
    pd.testing.assert_frame_equal(decoded(clone, frame), decoded(enc, frame))
    assert parse_state(clone.__getstate__()) == parse_state(enc.__getstate__())


def test_copies_are_independent():
    enc, frame = sample_encoder()
    for clone in (copy.copy(enc), copy.deepcopy(enc)):
        pd.testing.assert_frame_equal(decoded(clone, frame), decoded(enc, frame))
        clone.encode(np.ones((1, 1)))
        assert enc.__getstate__() != clone.__getstate__()


def test_a_state_from_another_process():
    enc, frame = sample_encoder()
    script = (
        "import pickle, sys, pandas as pd, seamkit\n"
        "frame = pd.DataFrame({'k': ['é', 'a', None, 'nan'], 'n': [1.5, 2, 3, 4],"
        " 'm': ['', 'x', 'x', ' ']})\n"
        "enc = seamkit.Encoder(); enc.encode(frame)\n"
        "sys.stdout.buffer.write(pickle.dumps(enc))\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, check=True)
    other = pickle.loads(done.stdout)
    pd.testing.assert_frame_equal(decoded(other, frame), decoded(enc, frame))
    assert parse_state(other.__getstate__()) == parse_state(enc.__getstate__())
    back = decoded(other, frame)
    assert back["k"].tolist() == ["é", "a", None, None]  # None and "nan" are missing
    assert back["m"].tolist() == ["", "x", "x", " "]
