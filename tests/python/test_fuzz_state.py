"""Encoder states from outside: any bytes either restore a record that reads
back the same and decodes as it says, or fail with the unpickling error and
leave the encoder as it was."""
import math
import os
import struct

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from seamkit import Encoder
from state_layout import make_state, parse_state, u64

# Raise by hand for a longer search, e.g. GAPWRIGHT_FUZZ_SCALE=20.
SCALE = int(os.environ.get("GAPWRIGHT_FUZZ_SCALE", "1"))
FUZZ = settings(max_examples=200 * SCALE, deadline=None,
                suppress_health_check=[HealthCheck.too_slow])
PREFIX = "failed to unpickle Quillmender: "


def model_record(columns, encoders, decoders):
    """What reading the entries gives: later entries replace earlier ones."""
    return (list(columns),
            {c: {raw.decode(): code for raw, code in entries} for c, entries in encoders},
            {c: {code: raw.decode() for code, raw in entries} for c, entries in decoders})


def utf8_description(raw):
    """The reader's account of the first bad sequence, or None for valid UTF-8."""
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.reason == "unexpected end of data":
            return f"string is not valid utf8: incomplete utf-8 byte sequence from index {e.start}"
        return (f"string is not valid utf8: invalid utf-8 sequence of {e.end - e.start} bytes "
                f"from index {e.start}")
    return None


def worked_encoder():
    enc = Encoder()
    enc.encode(np.array([[1.0, "b"], [2.0, "a"], [3.0, float("nan")]], dtype=object))
    return enc


def check_fails_and_keeps(enc, state, description=None):
    before = enc.__getstate__()
    with pytest.raises(ValueError) as excinfo:
        enc.__setstate__(state)
    assert str(excinfo.value).startswith(PREFIX)
    if description is not None:
        assert str(excinfo.value) == PREFIX + description
    assert enc.__getstate__() == before
    return str(excinfo.value)[len(PREFIX):]


# --- records ---------------------------------------------------------------------

columns_st = st.lists(st.integers(0, 6) | st.sampled_from([2**63, 2**64 - 1]), max_size=4)
texts = st.text(max_size=4).map(str.encode) | st.sampled_from(
    [b"", b"nan", b"NaN", b"<NA>", "é".encode(), "\U0001F600".encode(), b"\x00"])
codes = st.integers(0, 5) | st.sampled_from([2**53 + 1, 2**63, 2**64 - 1])
encoders_st = st.lists(st.tuples(st.integers(0, 6),
                                 st.lists(st.tuples(texts, st.none() | codes), max_size=4)),
                       max_size=3)
decoders_st = st.lists(st.tuples(st.integers(0, 6), st.lists(st.tuples(codes, texts), max_size=4)),
                       max_size=3)


@FUZZ
@given(columns_st, encoders_st, decoders_st, st.binary(max_size=6))
def test_any_record_is_restored_and_written_back(columns, encoders, decoders, trailing):
    state = make_state(columns, encoders, decoders)
    enc = worked_encoder()
    assert enc.__setstate__(state + trailing) is None
    written = enc.__getstate__()
    assert parse_state(written) == (model_record(columns, encoders, decoders), 0)
    # What was written reads back to the same record.
    again = Encoder()
    again.__setstate__(written)
    assert parse_state(again.__getstate__()) == parse_state(written)


def decode_model(codes_in, record, frame):
    """Cells of decode(codes_in) under the record, or the text of the
    ValueError when the record does not fit the data."""
    columns, _, decoders = record
    out = [[float(v) for v in row] for row in codes_in.tolist()]
    width = codes_in.shape[1]
    for c in columns:
        if c not in decoders:
            return f"the encoder's text column {c} has no decoder map"
        if c >= width:
            return f"the encoder's text column {c} is not in the data (it has {width} columns)"
        for r, row in enumerate(out):
            v = codes_in[r, c]
            missing = None if frame else "NaN"
            if math.isnan(v):
                row[c] = missing
            else:
                key = 0 if not v > 0 else 2**64 - 1 if v >= 2.0**64 else int(v)
                row[c] = decoders[c].get(key, missing)
    return out


cell_codes = st.sampled_from([0.0, 1.0, 1.7, 2.0, -3.0, math.nan, 2.0**64, 2.0**70, 5.0, math.inf])


@FUZZ
@given(columns_st, encoders_st, decoders_st,
       st.integers(1, 3).flatmap(lambda w: st.lists(st.lists(cell_codes, min_size=w, max_size=w),
                                                    min_size=1, max_size=3)),
       st.booleans())
def test_a_restored_record_decodes_as_it_says(columns, encoders, decoders, rows, frame):
    enc = Encoder()
    enc.__setstate__(make_state(columns, encoders, decoders))
    record = parse_state(enc.__getstate__())[0]
    codes_in = np.array(rows, dtype=np.float64)
    data = pd.DataFrame(codes_in, columns=[f"k{i}" for i in range(codes_in.shape[1])]) \
        if frame else codes_in
    expected = decode_model(codes_in, record, frame)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as excinfo:
            enc.decode(data)
        assert excinfo.value.args == (expected,)
    else:
        back = enc.decode(data)
        got = back.to_numpy().tolist() if frame else back.tolist()
        for row_got, row_want in zip(got, expected):
            for g, w in zip(row_got, row_want):
                assert g == w or (isinstance(w, float) and math.isnan(w) and math.isnan(g)), (g, w)
    # Decoding never changes the encoder or its input.
    assert parse_state(enc.__getstate__())[0] == record
    assert np.array_equal(codes_in, np.array(rows, dtype=np.float64), equal_nan=True)


# --- bytes that are not a whole state ------------------------------------------------

@FUZZ
@given(st.binary(max_size=64))
def test_random_bytes_restore_or_fail_cleanly(state):
    enc = worked_encoder()
    try:
        enc.__setstate__(state)
    except ValueError as e:
        assert str(e).startswith(PREFIX)
        assert enc.__getstate__() == worked_encoder().__getstate__() or \
            parse_state(enc.__getstate__()) == parse_state(worked_encoder().__getstate__())
    else:
        # The bytes held the record that is written back; anything after it
        # is ignored.
        assert parse_state(enc.__getstate__()) == parse_state(state)


@FUZZ
@given(columns_st, encoders_st, decoders_st, st.data())
def test_every_truncation_runs_out_of_bytes(columns, encoders, decoders, data):
    state = make_state(columns, encoders, decoders)
    cut = data.draw(st.integers(0, len(state) - 1))
    description = check_fails_and_keeps(worked_encoder(), state[:cut])
    assert description in ("io error: unexpected end of file", "io error: ")


@FUZZ
@given(columns_st, encoders_st, decoders_st, st.data())
def test_flipped_bits_restore_or_fail_cleanly(columns, encoders, decoders, data):
    state = bytearray(make_state(columns, encoders, decoders))
    for _ in range(data.draw(st.integers(1, 3))):
        at = data.draw(st.integers(0, len(state) - 1))
        state[at] ^= 1 << data.draw(st.integers(0, 7))
    enc = worked_encoder()
    try:
        enc.__setstate__(bytes(state))
    except ValueError:
        assert parse_state(enc.__getstate__()) == parse_state(worked_encoder().__getstate__())
    else:
        written = enc.__getstate__()
        again = Encoder()
        again.__setstate__(written)
        assert again.__getstate__() == written or parse_state(again.__getstate__()) == \
            parse_state(written)


@FUZZ
@given(columns_st, encoders_st, decoders_st, st.data())
def test_huge_counts_fail_without_reserving_them(columns, encoders, decoders, data):
    """Every count field, set to a huge value, runs out of bytes (a MemoryError
    would mean the claimed count was reserved)."""
    state = make_state(columns, encoders, decoders)
    # The offsets of all counts: walk the state as the reader does.
    offsets, at = [], 1

    def count():
        nonlocal at
        offsets.append(at)
        n = struct.unpack_from("<Q", state, at)[0]
        at += 8
        return n

    n = count()
    at += 8 * n
    for _ in range(count()):
        at += 8
        for _ in range(count()):
            at += 8 + struct.unpack_from("<Q", state, at)[0]
            at += 9 if state[at] == 1 else 1
    for _ in range(count()):
        at += 8
        for _ in range(count()):
            at += 8
            at += 8 + struct.unpack_from("<Q", state, at)[0]
    where = data.draw(st.sampled_from(offsets))
    huge = data.draw(st.sampled_from([2**40, 2**62, 2**64 - 1]))
    broken = state[:where] + u64(huge) + state[where + 8:]
    description = check_fails_and_keeps(worked_encoder(), broken)
    assert description.startswith(("io error", "string is not valid utf8",
                                   "tag for enum is not valid", "invalid value"))


@FUZZ
@given(st.binary(min_size=1, max_size=8))
def test_text_bytes_are_checked_as_utf8(raw):
    for state in (make_state([0], [(0, [(raw, 0)])], []),
                  make_state([0], [], [(0, [(1, raw)])])):
        enc = worked_encoder()
        description = utf8_description(raw)
        if description is None:
            enc.__setstate__(state)
            assert parse_state(enc.__getstate__())[0] is not None
        else:
            check_fails_and_keeps(enc, state, description)


@FUZZ
@given(st.integers(0, 255), st.integers(1, 2**32 - 1))
def test_tags_out_of_range_are_refused(tag, member):
    enc = worked_encoder()
    if tag > 1:
        check_fails_and_keeps(enc, bytes([tag]) + b"\0" * 40,
                              f"tag for enum is not valid, found {tag}")
    check_fails_and_keeps(enc, b"\x00" + struct.pack("<I", member),
                          f"invalid value: integer `{member}`, expected variant index 0 <= i < 1")
    code_tag = make_state([0], [(0, [(b"a", 0)])], [])
    at = 1 + 16 + 8 + 8 + 8 + 8 + 1
    if tag > 1:
        check_fails_and_keeps(enc, code_tag[:at] + bytes([tag]) + code_tag[at + 1:],
                              f"tag for enum is not valid, found {tag}")
