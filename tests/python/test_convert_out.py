"""Containers out: the kind the caller passed, with the texts put back."""
import warnings

import numpy as np
import pandas as pd
import pytest

import gapwright
import seamkit


def test_without_a_record_arrays_come_back_as_float64(tmp_path):
    mapped = np.memmap(tmp_path / "m.dat", dtype=np.int32, mode="w+", shape=(2, 3))
    mapped[:] = [[1, 2, 3], [4, 5, 6]]
    mapped.flush()
    before = (tmp_path / "m.dat").read_bytes()
    for data in (mapped, np.asarray(mapped, dtype=np.float64)):
        out = seamkit.Encoder().decode(data)  # never encoded: no record
        assert type(out) is np.ndarray and out.dtype == np.float64
        assert out.tolist() == [[1, 2, 3], [4, 5, 6]]
    assert (tmp_path / "m.dat").read_bytes() == before


def test_with_a_record_arrays_come_back_as_objects():
    data = np.array([["b", 1], ["a", 2.5], [None, True]], dtype=object)
    enc = seamkit.Encoder()
    codes, columns = enc.encode(data)
    assert columns == [0]
    assert codes.dtype == np.float64
    codes[1, 0] = np.nan  # a hole punched into the text column
    back = enc.decode(codes)
    assert back.dtype == object
    assert back.tolist() == [["b", 1.0], ["NaN", 2.5], ["NaN", 1.0]]  # None is missing
    assert [type(x) for x in back[:, 1]] == [float] * 3


def test_frames_come_back_with_text_labels_and_a_fresh_index():
    frame = pd.DataFrame({3: ["x", "y", "x"], 7: [1, 2, 3], 9: [True, False, True]},
                         index=[10, 20, 30])
    enc = seamkit.Encoder()
    codes, columns = enc.encode(frame)
    assert columns == [0]
    assert list(codes.columns) == ["3", "7", "9"]
    assert list(codes.index) == [0, 1, 2]
    assert codes.dtypes.tolist() == [np.float64] * 3
    assert codes["3"].tolist() == [0.0, 1.0, 0.0]
    codes.iloc[2, 0] = np.nan
    back = enc.decode(codes)
    assert back.dtypes.tolist() == [object, np.float64, np.float64]
    assert back["3"].tolist() == ["x", "y", None]
    assert back["9"].tolist() == [1.0, 0.0, 1.0]
    assert frame.iloc[0, 0] == "x"  # the caller's frame is untouched


def test_repeated_labels_keep_their_own_cells():
    frame = pd.DataFrame([[1.0, "x"], [2.0, "y"]], columns=["a", "a"])
    enc = seamkit.Encoder()
    codes, columns = enc.encode(frame)
    assert columns == [1]
    back = enc.decode(codes)
    assert list(back.columns) == ["a", "a"]
    assert back.iloc[:, 0].tolist() == [1.0, 2.0]
    assert back.iloc[:, 1].tolist() == ["x", "y"]
    assert back.dtypes.tolist() == [np.float64, object]


# Labels that are neither all texts nor all 64-bit integers, and the texts
# (each label's str()) the result carries instead.
ANY_LABELS = {
    "floats": ([0.5, 1.5, 2.5, 3.5], ["0.5", "1.5", "2.5", "3.5"]),
    "timestamps": (pd.date_range("2024-02-28", periods=4, freq="D"),
                   ["2024-02-28 00:00:00", "2024-02-29 00:00:00", "2024-03-01 00:00:00",
                    "2024-03-02 00:00:00"]),
    "tuples": (pd.MultiIndex.from_product([["a", "b"], [1, 2]]),
               ["('a', 1)", "('a', 2)", "('b', 1)", "('b', 2)"]),
    "mixed": (pd.Index([0, "a", 1, "b"], dtype=object), ["0", "a", "1", "b"]),
    "beyond 64 bits": (pd.Index([2**64, 2**70, -(2**65), 3], dtype=object),
                       ["18446744073709551616", "1180591620717411303424",
                        "-36893488147419103232", "3"]),
}
EVERY_MODE = [(gapwright.MAR, m) for m in ("gm", "max", "min")] + [
    (gapwright.MNAR, m) for m in ("gm", "max", "min", "block", "blob")]


def labelled(labels):
    """Numbers, a text column and integers, under the given labels."""
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"n": rng.normal(size=30), "t": rng.choice(["p", "q", "r"], 30),
                          "m": rng.normal(size=30), "i": rng.integers(0, 9, 30)})
    frame.columns = labels
    return frame


@pytest.mark.parametrize("kind", list(ANY_LABELS))
@pytest.mark.parametrize("cls, mode", EVERY_MODE,
                         ids=[f"{cls.__name__}-{mode}" for cls, mode in EVERY_MODE])
def test_frames_with_labels_of_any_kind_go_through_every_mode(kind, cls, mode):
    labels, texts = ANY_LABELS[kind]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a blob call may fall short
        out = cls(mode=mode, random_seed=11)(labelled(labels), 0.2)
        plain = cls(mode=mode, random_seed=11)(labelled(["w", "x", "y", "z"]), 0.2)
    assert list(out.columns) == texts
    # The labels change nothing else: the same holes as under text labels.
    assert plain.isna().to_numpy().any()
    pd.testing.assert_frame_equal(out.set_axis(plain.columns, axis=1), plain)


@pytest.mark.parametrize("kind", list(ANY_LABELS))
def test_the_encoder_reads_labels_of_any_kind(kind):
    labels, texts = ANY_LABELS[kind]
    frame = labelled(labels)
    enc = seamkit.Encoder()
    codes, columns = enc.encode(frame)
    assert columns == [1] and list(codes.columns) == texts
    back = enc.decode(codes)
    assert list(back.columns) == texts
    assert back.iloc[:, 1].tolist() == frame.iloc[:, 1].tolist()


def test_frames_without_rows():
    frame = pd.DataFrame({"a": pd.Series([], dtype=object), "b": pd.Series([], dtype=int)})
    enc = seamkit.Encoder()
    enc.encode(pd.DataFrame({"a": ["t"], "b": [1]}))
    back = enc.decode(frame)
    assert back.shape == (0, 2) and list(back.columns) == ["a", "b"]
    assert back["a"].dtype == object


def test_a_frame_with_an_empty_record_stays_numeric():
    frame = pd.DataFrame({"n": [1, 2]})
    enc = seamkit.Encoder()
    codes, columns = enc.encode(frame)
    assert columns == []
    back = enc.decode(frame)
    assert back.dtypes.tolist() == [np.float64]
    assert back["n"].tolist() == [1.0, 2.0]


# --- frames put together from their stretches of columns ----------------------

def straightforward_frame(codes, labels, texts):
    """A float frame whose text columns are then replaced one by one."""
    frame = pd.DataFrame(np.array(codes, dtype=np.float64), columns=labels)
    for c, cells in texts.items():
        frame.isetitem(c, np.array(cells, dtype=object))
    return frame


def text_or_none(cell):
    return None if cell is None or cell in ("nan", "NaN", "<NA>") else str(cell)


LAYOUTS = {"end": [3, 4], "start": [0, 1], "middle": [2], "alternating": [0, 2, 4],
           "all": [0, 1, 2, 3, 4], "inner": [1, 3]}


@pytest.mark.parametrize("text_columns, rows", [
    *[pytest.param(columns, rows, id=f"{name}-{rows}")
      for name, columns in LAYOUTS.items() for rows in (0, 1, 3000)],
    # Long enough for a single column of numbers to be copied in pieces.
    pytest.param(LAYOUTS["alternating"], 70_000, id="alternating-70000"),
])
@pytest.mark.parametrize("labels", [list("abcde"), ["a", "b", "a", "c", "b"]],
                         ids=["unique", "repeated"])
def test_frames_come_back_as_when_their_text_columns_are_replaced(text_columns, rows, labels):
    rng = np.random.default_rng(rows)
    words = np.array(["x", "y", "é", "日本", "", "nan", "NaN", "<NA>", None, "None"], dtype=object)
    read = max(rows, 1)  # a frame without rows teaches the encoder nothing
    columns = [words[rng.integers(0, len(words), read)] if c in text_columns
               else rng.standard_normal(read) for c in range(5)]
    for c in text_columns:
        columns[c][-1] = "x"  # a text column even when all else is missing
    frame = pd.concat([pd.Series(col, dtype=object if c in text_columns else float)
                       for c, col in enumerate(columns)], axis=1)
    frame.columns = labels
    enc = seamkit.Encoder()
    codes, found = enc.encode(frame)
    assert found == text_columns
    values = codes.to_numpy()[:rows]
    holes = rng.random(values.shape) < 0.2
    values[holes] = np.nan
    unknown = (rng.random(values.shape) < 0.05) & ~holes
    values[unknown] = 99.0  # a code without text
    back = enc.decode(pd.DataFrame(values, columns=labels))
    expected = straightforward_frame(values, labels, {
        c: [None if holes[r, c] or unknown[r, c] else text_or_none(columns[c][r])
            for r in range(rows)]
        for c in text_columns})
    pd.testing.assert_frame_equal(back, expected)
    assert back.columns.equals(expected.columns) and back.columns.dtype == expected.columns.dtype
    assert type(back.index) is type(expected.index) and back.index.equals(expected.index)
    assert back.dtypes.tolist() == expected.dtypes.tolist()
    for c in range(5):
        column = back.iloc[:, c]
        if c in text_columns:
            assert all(type(x) in (str, type(None)) for x in column)
        else:
            assert not np.shares_memory(column.to_numpy(), values)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        back["added"] = 1.0  # a frame of its own: no warning about changing a copy


def test_generator_results_hold_none_where_texts_were_removed():
    frame = pd.DataFrame({"n": np.arange(40.0), "t": ["a", "b"] * 20, "m": np.arange(40.0)})
    out = gapwright.MNAR(mode="max", random_seed=3)(frame, 0.3)
    assert list(out.columns) == ["n", "t", "m"] and out.dtypes.tolist() == [float, object, float]
    removed = out["t"].isna()
    assert removed.any() and out["t"][removed].map(lambda x: x is None).all()
    assert (out["t"][~removed] == frame["t"][~removed]).all()


GENERATOR_MODES = [
    ("MNAR", "GM", {}), ("MNAR", "GM", {"variance": 0.1}), ("MNAR", "MAX", {}),
    ("MNAR", "MIN", {}), ("MAR", "GM", {}), ("MAR", "MAX", {}), ("MAR", "MIN", {}),
    ("MNAR", "BLOCK", {}), ("MNAR", "BLOB", {}),
]


@pytest.mark.parametrize("cls, mode, kwargs, rows", [
    *[(cls, mode, kwargs, rows) for cls, mode, kwargs in GENERATOR_MODES
      for rows in (1, 300, 70_000)],
    # Long enough for the cells to go back in several stretches as the
    # frame takes them, from the columns and from the row-major data.
    ("MNAR", "MAX", {}, 400_000), ("MNAR", "BLOCK", {}, 400_000),
])
def test_generator_frames_match_the_array_call_decoded(cls, mode, kwargs, rows):
    # The value modes build a frame from their columns, the other modes from
    # the row-major data: either way the frame is the one the same call on
    # the codes gives, decoded, and its number block holds each column in
    # one piece, as pandas' own frames do.
    rng = np.random.default_rng(rows)
    words = np.array(["x", "y", "é", "", None], dtype=object)
    frame = pd.DataFrame({
        "a": rng.standard_normal(rows), "t": words[rng.integers(0, 5, rows)],
        "b": rng.standard_normal(rows), "a2": rng.integers(0, 9, rows),
        "u": words[rng.integers(0, 4, rows)], "c": rng.standard_normal(rows)})
    frame.columns = ["a", "t", "b", "a", "u", "c"]
    frame.iloc[rows // 2, 2] = np.nan  # a cell missing from the start
    enc = seamkit.Encoder()
    codes, _ = enc.encode(frame)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        make = lambda: getattr(gapwright, cls)(mode=mode, random_seed=5, **kwargs)
        try:
            expected = enc.decode(pd.DataFrame(make()(codes.to_numpy(), 0.3),
                                               columns=codes.columns))
        except RuntimeError as err:  # a call that cannot reach its count
            with pytest.raises(RuntimeError, match=str(err)[:20]):
                make()(frame, 0.3)
            return
        out = make()(frame, 0.3)
    pd.testing.assert_frame_equal(out, expected)
    for block in out._mgr.blocks:
        if block.dtype == np.float64:
            assert block.values.flags.c_contiguous  # (columns, rows): a column in one piece
        assert not np.shares_memory(block.values, frame["a"].to_numpy())


def _peak_beyond(call):
    """Memory the call needed beyond what the process held before, in bytes."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from here
    except OSError:
        pytest.skip("the peak memory of a call cannot be reset here")
    def field(name):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith(name + ":"))
    before = field("VmRSS")
    call()
    return field("VmHWM") - before


@pytest.mark.heavy
@pytest.mark.parametrize("cls, mode", [("MNAR", "MAX"), ("MNAR", "GM"), ("MAR", "GM"),
                                       ("MNAR", "BLOCK"), ("MNAR", "BLOB")])
def test_a_frame_is_never_held_twice(cls, mode):
    # The frame's cells as numbers and the result each take rows x cols x 8
    # bytes; the columns the value modes choose on take the place of the
    # first, and the result takes the place of either as it is built. Each
    # buffer is larger than the C library ever serves from memory it keeps
    # after a free, so that every one of them shows in the peak.
    rows = 1_500_000
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"a": rng.standard_normal(rows), "b": rng.standard_normal(rows),
                          "c": rng.standard_normal(rows),
                          "t": np.array(["x", "y", "z"], dtype=object)[rng.integers(0, 3, rows)]})
    generator = getattr(gapwright, cls)(mode=mode, random_seed=1)
    generator(frame, 0.2)  # first use: the pool's threads and the module's tables
    peak = _peak_beyond(lambda: generator(frame, 0.2))
    assert peak < 1.8 * rows * frame.shape[1] * 8, peak / (rows * frame.shape[1] * 8)


@pytest.mark.parametrize("cls, mode", [(cls, mode) for cls in ("MAR", "MNAR")
                                       for mode in ("GM", "MAX", "MIN")])
def test_frames_of_several_pieces_hold_what_the_array_call_gives(cls, mode):
    # The value modes copy a frame's number columns into the result in
    # pieces of 2^18 rows: two pieces here, the second short. The same call
    # on the codes as a float array says what each cell must be; a text's
    # code is its place in the byte order of the column's texts.
    rows = 2**18 + 1001
    rng = np.random.default_rng(18)
    numbers = rng.standard_normal((rows, 2))
    counts = rng.integers(-40, 40, rows)
    codes = rng.integers(0, 3, rows)
    texts = np.array(["p", "q", "r"], dtype=object)[codes]
    frame = pd.DataFrame({"a": numbers[:, 0], "t": texts, "n": counts, "b": numbers[:, 1]})
    values = np.column_stack([numbers[:, 0], codes, counts, numbers[:, 1]]).astype(np.float64)
    make = lambda: getattr(gapwright, cls)(mode=mode, random_seed=9)
    expected = make()(values, 0.3)
    out = make()(frame, 0.3)
    assert list(out.columns) == ["a", "t", "n", "b"]
    np.testing.assert_array_equal(out[["a", "n", "b"]].to_numpy(), expected[:, [0, 2, 3]])
    removed = np.isnan(expected[:, 1])
    assert 0 < removed.sum() < rows
    out_texts = out["t"].to_numpy()
    assert all(t is None for t in out_texts[removed])
    assert np.array_equal(out_texts[~removed], texts[~removed])
