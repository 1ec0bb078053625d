"""Containers out: the kind the caller passed, with the texts put back."""
import numpy as np
import pandas as pd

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
    assert back.tolist() == [["b", 1.0], ["NaN", 2.5], ["None", 1.0]]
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
