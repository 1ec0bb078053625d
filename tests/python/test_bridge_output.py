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
