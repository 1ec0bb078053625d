"""Containers in: which are accepted, and what their cells become."""
import decimal
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import gapwright
import seamkit
from cell_model import MARKERS, read_column
from state_layout import parse_state


def encode(data):
    return seamkit.Encoder().encode(data)


def roundtrip(data):
    """The cells as the encoder reads them: codes, then their texts again."""
    enc = seamkit.Encoder()
    codes, columns = enc.encode(data)
    return codes, columns, enc.decode(codes)


class LookAlike:
    """Not pandas, but named DataFrame: read the generic way."""

    def __init__(self, columns, shape, values):
        self.columns, self.shape, self.values = columns, shape, values


LookAlike.__name__ = "DataFrame"


# --- recognising the container ---------------------------------------------

with warnings.catch_warnings():
    warnings.simplefilter("ignore", PendingDeprecationWarning)
    A_MATRIX = np.matrix([[1.0, 2.0]])


@pytest.mark.parametrize("data, name", [
    ([[1.0, 2.0]], "list"),
    (((1.0, 2.0),), "tuple"),
    (pd.Series([1.0, 2.0]), "Series"),
    (A_MATRIX, "matrix"),
    (np.ma.masked_array([[1.0, 2.0]], mask=[[0, 1]]), "MaskedArray"),
    (3.0, "float"),
])
def test_other_containers_are_refused(data, name, capfd):
    with pytest.raises(TypeError) as excinfo:
        encode(data)
    assert str(excinfo.value) == (
        f"Unsupported type: '{name}'. Supported types are: numpy.ndarray, pandas.DataFrame")
    assert capfd.readouterr().out == name + "\n"


@pytest.mark.parametrize("data, shape", [
    (np.ones(3), "(3,)"),  # float64: no path reads it
    (np.arange(3), "(3,)"),
    (np.ones((2, 2, 2)), "(2, 2, 2)"),
    (np.array(1.0, dtype=object), "()"),
    (np.ones((1, 2, 0)), "(1, 2, 0)"),
])
def test_arrays_that_are_not_two_dimensional_are_refused(data, shape):
    objs = [gapwright.MAR(random_seed=1), gapwright.MNAR(random_seed=1)]
    uses = [encode, seamkit.Encoder().decode] + [lambda d, o=o: o(d, 0.1) for o in objs]
    for use in uses:
        with pytest.raises(ValueError) as excinfo:
            use(data)
        assert excinfo.value.args == (
            f"data must be two-dimensional (rows, columns), got shape {shape}",)


def test_generator_calls_reach_the_conversion(capfd):
    for make in (gapwright.MAR, gapwright.MNAR):
        with pytest.raises(TypeError, match="^Unsupported type: 'list'"):
            make()([[1.0]], 0.1)
        assert capfd.readouterr().out == "list\n"
        # Past the conversion: holes.
        data = np.arange(20.0).reshape(5, 4)
        result = make(random_seed=1)(data, 0.1)
        assert type(result) is np.ndarray and result.shape == (5, 4)
        assert result.dtype == np.float64
        assert data[0, 1] == 1.0  # the caller's array is never changed


# --- the float path ----------------------------------------------------------

def float_layouts(tmp_path):
    base = np.arange(12.0).reshape(3, 4) - 5.5
    mapped = np.memmap(tmp_path / "m.dat", dtype=np.float64, mode="w+", shape=(3, 4))
    mapped[:] = base
    mapped.flush()
    reread = np.memmap(tmp_path / "m.dat", dtype=np.float64, mode="r", shape=(3, 4))
    return base, {
        "c": base.copy(),
        "fortran": np.asfortranarray(base),
        "reversed": base[::-1, ::-1].copy()[::-1, ::-1],
        "strided": np.repeat(base, 2, axis=1)[:, ::2],
        "memmap": reread,
    }


def test_float64_arrays_of_any_layout_are_copied_whole(tmp_path):
    base, layouts = float_layouts(tmp_path)
    for name, data in layouts.items():
        out, columns = encode(data)
        assert columns is None, name
        assert type(out) is np.ndarray and out.dtype == np.float64, name
        np.testing.assert_array_equal(out, base, err_msg=name)
        assert not np.shares_memory(out, data), name
    assert layouts["memmap"][2, 3] == base[2, 3]


def test_big_endian_float64_takes_the_cell_path():
    data = np.array([[1.5, -2.0], [np.inf, np.nan]], dtype=">f8")
    enc = seamkit.Encoder()
    out, columns = enc.encode(data)
    assert columns == []
    np.testing.assert_array_equal(out, data.astype("<f8"))
    back = enc.decode(data)
    assert back.dtype == object
    assert [type(x) for x in back.ravel()] == [float] * 4
    np.testing.assert_array_equal(back.astype(float), out)


# --- the cell path over plain NumPy element types ---------------------------

def cellwise_floats(data):
    """What reading every cell through float() gives."""
    return np.array([[float(data[r, c]) for c in range(data.shape[1])]
                     for r in range(data.shape[0])], dtype=np.float64).reshape(data.shape)


def signalling_nan32():
    return np.array([0x7F800001, 0xFF800003], dtype=np.uint32).view(np.float32)


@pytest.mark.parametrize("data", [
    np.array([[0, -1, 7], [2**62 + 1, -(2**63), 2**63 - 1]], dtype=np.int64),
    np.array([[0, 2**64 - 1], [2**53 + 1, 2**63 + 1025]], dtype=np.uint64),
    np.array([[1, 2], [3, 4]], dtype=">i4"),
    np.array([[-128, 127]], dtype=np.int8),
    np.array([[65535, 0]], dtype=np.uint16),
    np.array([[True, False], [False, True]]),
    np.array([[0.1, -0.0], [np.inf, 3e38]], dtype=np.float32),
    signalling_nan32().reshape(1, 2),
    np.array([[0.1, 65504, -6e-8], [np.nan, -np.inf, 0]], dtype=np.float16),
    np.arange(24, dtype=np.int32).reshape(4, 6)[::-1, ::2],
    np.asfortranarray(np.arange(6, dtype=np.uint8).reshape(2, 3)),
], ids=lambda a: f"{a.dtype.str}-{a.shape}")
def test_plain_numbers_read_as_float_reads_each_cell(data):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expected = cellwise_floats(data)
        out, columns = encode(data)
    assert columns == []
    assert out.dtype == np.float64
    assert out.tobytes() == expected.tobytes()  # bit for bit, NaN payloads too


def test_plain_numbers_come_back_as_python_floats():
    data = np.array([[1, 2], [3, 4]], dtype=np.int16)
    enc = seamkit.Encoder()
    enc.encode(data)  # remembers that no column holds text
    back = enc.decode(data)
    assert back.dtype == object and back.shape == (2, 2)
    assert all(type(x) is float for x in back.ravel())
    assert back.tolist() == [[1.0, 2.0], [3.0, 4.0]]


def test_other_element_types_are_read_cell_by_cell():
    data = np.array([["b", "a"], ["10", "9"]])
    out, columns, back = roundtrip(data)
    assert columns == [0, 1]
    np.testing.assert_array_equal(out, [[1, 1], [0, 0]])
    assert back.tolist() == [["b", "a"], ["10", "9"]]
    dates = np.array([["2020-01-01"], ["2021-06-30"]], dtype="datetime64[D]")
    out, columns, back = roundtrip(dates)
    assert columns == [0]
    assert back.tolist() == [["2020-01-01"], ["2021-06-30"]]


# --- the cell path over objects ---------------------------------------------

class Boom:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc

    def __str__(self):
        return "boom"


def test_object_cells_follow_the_column_rules():
    data = np.array([
        [1.5, None, 1.0, True, 1.0],
        [2, 2.0, 10**400, np.float32(0.5), float("nan")],
        ["x", 3, True, np.int64(3), pd.NA],
        [3.0, "NaN", 2, False, decimal.Decimal("sNaN")],
    ], dtype=object)
    out, columns, back = roundtrip(data)
    assert columns == [0, 1, 2, 4]
    # Every present cell of a text column is its str(), before the first text too.
    assert back[:, 0].tolist() == ["1.5", "2", "x", "3.0"]
    assert back[:, 1].tolist() == ["NaN", "2.0", "3", "NaN"]  # None is missing
    assert back[:, 2].tolist() == ["1.0", "1" + "0" * 400, "True", "2"]
    assert back[:, 3].tolist() == [1.0, 0.5, 3.0, 0.0]
    assert back[:, 4].tolist() == ["1.0", "NaN", "NaN", "sNaN"]
    np.testing.assert_array_equal(out[:, 0], [0, 1, 3, 2])
    np.testing.assert_array_equal(out[:, 1], [np.nan, 0, 1, np.nan])
    np.testing.assert_array_equal(out[:, 2], [0, 1, 3, 2])
    np.testing.assert_array_equal(out[:, 4], [0, np.nan, np.nan, 1])


@pytest.mark.parametrize("exc", [TypeError("no"), ValueError("no"), OverflowError("no")])
def test_ordinary_conversion_failures_make_a_text_column(exc):
    data = np.array([[1.0], [Boom(exc)]], dtype=object)
    _, columns, back = roundtrip(data)
    assert columns == [0]
    assert back[:, 0].tolist() == ["1.0", "boom"]


@pytest.mark.parametrize("exc", [
    KeyboardInterrupt(), SystemExit(3), MemoryError(), RuntimeError("mine"),
    ZeroDivisionError("x"), DeprecationWarning("w"),
])
def test_other_conversion_failures_propagate_unchanged(exc):
    enc = seamkit.Encoder()
    enc.encode(np.array([["keep"]], dtype=object))
    before = enc.__getstate__()
    with pytest.raises(type(exc)) as excinfo:
        enc.encode(np.array([[1.0], [Boom(exc)]], dtype=object))
    assert excinfo.value is exc
    assert enc.__getstate__() == before
    assert enc.encode(np.ones((1, 1), dtype=int))[1] == []  # still usable


class NoText:
    """A number whose text cannot be had."""

    def __float__(self):
        return 2.0

    def __str__(self):
        raise ValueError("nope")


class FailingCells:
    def __getitem__(self, key):
        if key == (1, 1):
            raise KeyError(key)
        return "a"


@pytest.mark.parametrize("data, exc, cell", [
    (np.array([["a", "b"], ["c", NoText()]], dtype=object), ValueError, (1, 1)),
    # Read as a number first, then again for its text when the column turns.
    (np.array([[1.0], [NoText()], ["x"]], dtype=object), ValueError, (1, 0)),
    (np.array([["b"], ["a\ud800"]], dtype=object), UnicodeEncodeError, (1, 0)),
    (LookAlike(["a", "b"], (2, 2), FailingCells()), KeyError, (1, 1)),
], ids=["str", "str-when-turning", "surrogate", "item-access"])
def test_a_cell_that_cannot_be_read_is_named(data, exc, cell):
    enc = seamkit.Encoder()
    with pytest.raises(exc) as excinfo:
        enc.encode(data)
    assert excinfo.value.__notes__ == [f"while reading cell {cell}"]
    assert enc.encode(np.array([["x"]]))[1] == [0]  # free again


# --- DataFrames ----------------------------------------------------------------

def generic_view(frame):
    return LookAlike(frame.columns, frame.shape, frame.values)


def mixed_frame(rows=7):
    rng = np.random.default_rng(5)
    return pd.DataFrame({
        "i": rng.integers(-(2**62), 2**62, rows),
        "u": np.array([2**64 - 1] + [2**63 + 1025] * (rows - 1), dtype=np.uint64),
        "b": rng.integers(0, 2, rows).astype(bool),
        "f": rng.standard_normal(rows).astype(np.float32),
        "h": rng.standard_normal(rows).astype(np.float16),
        "d": np.r_[np.nan, rng.standard_normal(rows - 1)],
        "s": rng.choice(["x", "y", None, "nan"], rows),
        "o": np.array([1, 2.5, "t", 4, None, True, 7][:rows], dtype=object),
        "i8": rng.integers(-5, 5, rows).astype(np.int8),
    })


@pytest.mark.parametrize("make", [
    mixed_frame,
    lambda: mixed_frame()[["i", "f", "h", "b"]],  # only numbers and booleans
    lambda: mixed_frame()[["s", "o"]],  # only objects
    lambda: mixed_frame()[["d"]],
    lambda: mixed_frame()[["i", "s", "u"]].set_axis(["a", "a", "b"], axis=1),
    lambda: pd.DataFrame({"t": pd.to_datetime(["2020-01-01", None]), "n": [1, 2]}),
    lambda: pd.DataFrame({"c": pd.Categorical(["q", "p"]), "n": [1.0, 2.0]}),
    lambda: pd.DataFrame({"n": pd.array([1, None], dtype="Int64"), "m": [0.5, 1]}),
    lambda: pd.DataFrame({"f": pd.array([None, 2.5], dtype="Float64")}),
    lambda: pd.DataFrame({"t": pd.to_timedelta([None, "1s"]), "o": [pd.NaT, "x"]}),
    lambda: pd.DataFrame({"t": pd.to_datetime([None, "2020-01-01"])}),
    lambda: pd.DataFrame({"z": [1 + 2j, 3j], "n": [1.0, 2.0]}),
], ids=["mixed", "numbers", "objects", "floats", "duplicates", "dates", "categories",
        "nullable", "nullable-only", "durations", "dates-only", "complex"])
def test_frames_read_as_through_their_values(make):
    frame = make()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # complex cells warn when made real
        got = roundtrip(frame)
        expected = roundtrip(generic_view(frame))
    assert got[1] == expected[1]
    pd.testing.assert_frame_equal(got[0], expected[0])
    pd.testing.assert_frame_equal(got[2], expected[2])
    assert list(got[2].columns) == [str(c) for c in frame.columns]


def test_frame_cells_of_each_kind():
    _, columns, back = roundtrip(mixed_frame())
    assert columns == [6, 7]
    assert back["s"].tolist() == [None if x in (None, "nan") else x for x in mixed_frame()["s"]]
    assert back["o"].tolist() == ["1", "2.5", "t", "4", None, "True", "7"]
    assert back["b"].dtype == np.float64


@pytest.mark.parametrize("labels, expected", [
    (pd.RangeIndex(3), ["0", "1", "2"]),
    (pd.Index([-7, 0, 2**63 - 1]), ["-7", "0", str(2**63 - 1)]),
    (["x", "y", "z"], ["x", "y", "z"]),
])
def test_labels_become_texts(labels, expected):
    frame = pd.DataFrame(np.ones((2, 3)), columns=labels)
    out, _ = encode(frame)
    assert list(out.columns) == expected


# Labels that are neither all texts nor all 64-bit integers: each label's
# str(), written out here as Python prints them.
OTHER_LABELS = {
    "floats": ([0.5, 1.5, 2.5], ["0.5", "1.5", "2.5"]),
    "whole floats": (pd.Index([1.0, -2.0, 3.0]), ["1.0", "-2.0", "3.0"]),
    "timestamps": (pd.to_datetime(["2020-01-02", "2021-03-04 05:06", "2022-12-31"]),
                   ["2020-01-02 00:00:00", "2021-03-04 05:06:00", "2022-12-31 00:00:00"]),
    "tuples": (pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)]),
               ["('a', 1)", "('a', 2)", "('b', 1)"]),
    "mixed": (pd.Index([0, "a", 2], dtype=object), ["0", "a", "2"]),
    "beyond 64 bits": (pd.Index([2**64, -(2**63) - 1, 5], dtype=object),
                       ["18446744073709551616", "-9223372036854775809", "5"]),
    "None and texts": (pd.Index([None, "x", "y"], dtype=object), ["None", "x", "y"]),
}


@pytest.mark.parametrize("kind", list(OTHER_LABELS))
def test_labels_of_other_kinds_become_their_str(kind):
    labels, expected = OTHER_LABELS[kind]
    frame = pd.DataFrame(np.arange(6.0).reshape(2, 3), columns=labels)
    out, _ = encode(frame)
    assert list(out.columns) == expected
    assert out.to_numpy().tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]


def test_labels_at_the_ends_of_64_bits_stay_integers():
    # One step beyond either end, and the labels are read with str() instead:
    # the same digits.
    for labels in ([-(2**63), 2**63 - 1], [-(2**63) - 1, 2**63 - 1], [-(2**63), 2**63]):
        frame = pd.DataFrame(np.ones((1, 2)), columns=pd.Index(labels, dtype=object))
        assert list(encode(frame)[0].columns) == [str(x) for x in labels]
    # Booleans are integers too, as they always were: 1 and 0, not True and False.
    frame = pd.DataFrame(np.ones((1, 2)), columns=pd.Index([True, False], dtype=object))
    assert list(encode(frame)[0].columns) == ["1", "0"]


class NoStr:
    def __init__(self, error):
        self.error = error

    def __str__(self):
        raise self.error


def test_a_label_whose_str_fails_names_the_label():
    frame = pd.DataFrame(np.ones((1, 3)), columns=pd.Index([0, 1.5, NoStr(ValueError("no"))],
                                                           dtype=object))
    with pytest.raises(ValueError, match="^no$") as excinfo:
        encode(frame)
    assert excinfo.value.__notes__ == ["while reading column label 2"]
    # A text that is no valid UTF-8 among other labels, likewise.
    frame = pd.DataFrame(np.ones((1, 2)), columns=pd.Index([0, "a\ud800"], dtype=object))
    with pytest.raises(UnicodeEncodeError) as excinfo:
        encode(frame)
    assert excinfo.value.__notes__ == ["while reading column label 1"]
    frame = pd.DataFrame(np.ones((1, 2)), columns=pd.Index([1.5, NoStr(KeyboardInterrupt())],
                                                           dtype=object))
    with pytest.raises(KeyboardInterrupt):
        encode(frame)


def test_texts_that_are_no_utf8_keep_their_error():
    # All texts: read as texts always were, and refused as they always were.
    frame = pd.DataFrame(np.ones((1, 2)), columns=["a\ud800", "b"])
    with pytest.raises(TypeError, match="^'str' object cannot be interpreted as an integer$"):
        encode(frame)


class FailingLabels:
    def __init__(self, exc, listed=(4, 5)):
        self.exc, self.listed = exc, listed

    def __getitem__(self, i):
        raise self.exc

    def tolist(self):
        return list(self.listed) if isinstance(self.listed, tuple) else self.listed


def test_labels_that_cannot_be_read_as_texts_are_read_as_integers():
    frame = LookAlike(FailingLabels(TypeError("no")), (1, 2), np.ones((1, 2), dtype=int))
    assert list(encode(frame)[0].columns) == ["4", "5"]


def test_reading_labels_is_not_a_reason_to_swallow_an_interrupt():
    frame = LookAlike(FailingLabels(KeyboardInterrupt()), (1, 2), np.ones((1, 2), dtype=int))
    with pytest.raises(KeyboardInterrupt):
        encode(frame)


@pytest.mark.parametrize("listed, name", [("xy", "str"), (5, "int"), ({"a": 1}, "dict")])
def test_labels_that_list_as_no_sequence_are_refused(listed, name):
    frame = LookAlike(FailingLabels(TypeError("no"), listed), (1, 2), np.ones((1, 2)))
    with pytest.raises(TypeError) as excinfo:
        encode(frame)
    assert str(excinfo.value) == f"columns.tolist() must return a sequence of labels, not '{name}'"


def test_an_empty_frame_keeps_its_labels():
    frame = pd.DataFrame({"a": pd.Series([], dtype=object), "b": pd.Series([], dtype=float)})
    out, columns = encode(frame)
    assert columns == [] and out.shape == (0, 2) and list(out.columns) == ["a", "b"]


def test_look_alike_frames_are_read_through_their_values():
    values = np.array([["p", 1.0], ["q", 2.0]], dtype=object)
    frame = LookAlike(["k", "v"], (2, 2), values)
    out, columns = encode(frame)
    assert columns == [0]
    assert out["k"].tolist() == [0.0, 1.0] and out["v"].tolist() == [1.0, 2.0]


# --- shapes that claim more than they hold -----------------------------------

class Cells:
    """Item access that answers for the first `rows` rows only."""

    def __init__(self, rows):
        self.rows = rows

    def __getitem__(self, key):
        r, c = key
        if r >= self.rows:
            raise IndexError(key)
        return float(r + c)


class Labels:
    def __len__(self):
        return 2**40

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return "ab"[i]


@pytest.mark.parametrize("shape", [(10**7, 10**7), (2**40, 1), (3, 2**40)])
def test_claimed_shapes_cost_nothing_up_front(shape):
    with pytest.raises(IndexError) as excinfo:
        encode(LookAlike(Labels(), shape, Cells(2)))
    assert excinfo.value.__notes__ == ["while reading cell (2, 0)"]


TWO_D = "data must be two-dimensional (rows, columns), got shape "


@pytest.mark.parametrize("shape, exc, message", [
    ((2**32, 2**32), MemoryError,
     "a shape of (4294967296, 4294967296) holds more cells than one allocation can hold"),
    ((2**62, 4), MemoryError,
     "a shape of (4611686018427387904, 4) holds more cells than one allocation can hold"),
    ((2**63, 0), MemoryError,
     "a shape of (9223372036854775808, 0) has more rows or columns than an array can have"),
    ((1, -1), ValueError, TWO_D + "(1, -1)"),
    ((1,), ValueError, TWO_D + "(1,)"),
    ((1, 2, 3), ValueError, TWO_D + "(1, 2, 3)"),
    ((1.0, 2), ValueError, TWO_D + "(1.0, 2)"),
    ("ab", ValueError, TWO_D + "'ab'"),
    (None, ValueError, TWO_D + "None"),
])
def test_shapes_that_are_no_pair_of_counts_are_refused(shape, exc, message):
    with pytest.raises(exc) as excinfo:
        encode(LookAlike(["a"], shape, Cells(1)))
    assert excinfo.value.args == (message,)


class Bare:
    pass


Bare.__name__ = "DataFrame"


@pytest.mark.parametrize("attributes, missing", [
    ({}, "columns"),
    ({"columns": ["a"]}, "shape"),
    ({"columns": ["a"], "shape": (1, 1)}, "values"),
    ({"columns": ["a"], "shape": (0, 1)}, "values"),
])
def test_look_alike_frames_without_a_part_are_refused(attributes, missing):
    data = Bare()
    for name, value in attributes.items():
        setattr(data, name, value)
    with pytest.raises(TypeError) as excinfo:
        encode(data)
    assert excinfo.value.args == (f"data of type 'DataFrame' has no attribute '{missing}'",)
    assert isinstance(excinfo.value.__cause__, AttributeError)


class DataFrame(np.ndarray):
    """An array whose type bears a frame's name."""


class ArrayFrame(np.ndarray):
    """An array that offers what a frame needs."""

    columns = ["p", "q"]

    @property
    def values(self):
        return np.asarray(self)


ArrayFrame.__name__ = "DataFrame"


@pytest.mark.parametrize("dtype", [np.float64, object])
def test_arrays_named_dataframe_are_read_as_frames(dtype):
    cells = np.array([[1.0, 2.0], [3.0, 4.0]], dtype=dtype)
    with pytest.raises(TypeError, match="has no attribute 'columns'$"):
        encode(cells.view(DataFrame))
    for use in (encode, lambda d: gapwright.MNAR(mode="max", random_seed=1)(d, 0.0)):
        out = use(cells.view(ArrayFrame))
        frame = out[0] if isinstance(out, tuple) else out
        assert type(frame) is pd.DataFrame and list(frame.columns) == ["p", "q"]
        assert frame.to_numpy().tolist() == [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("dtype", [np.float64, np.int64, object, "U3"])
def test_arrays_without_rows_or_columns(dtype):
    for shape in ((0, 2**40), (2**40, 0), (0, 0)):
        data = np.empty(shape, dtype=dtype)
        out, columns = encode(data)
        assert out.shape == shape
        assert columns == (None if dtype is np.float64 else [])


@pytest.mark.beyond_memory
@pytest.mark.needs_refused_allocations
def test_memory_that_cannot_be_had_is_a_memory_error():
    enc = seamkit.Encoder()
    enc.encode(np.array([["kept"]]))
    before = enc.__getstate__()
    huge = np.broadcast_to(np.int8(1), (2**20, 2**20))  # 8 TiB of doubles
    with pytest.raises(MemoryError):
        enc.encode(huge)
    assert enc.__getstate__() == before
    too_many = np.broadcast_to(np.int8(1), (2**31, 2**31))
    with pytest.raises(MemoryError, match="more cells than one allocation can hold"):
        enc.encode(too_many)
    assert enc.__getstate__() == before
    assert enc.encode(np.array([["x"]]))[1] == [0]


def test_mixed_frames_read_numbers_without_boxing_them(monkeypatch):
    # The frame's own "values" would turn every number into a Python object;
    # a frame of plain and object columns is read by element type instead.
    frame = mixed_frame()
    plain_values = pd.DataFrame.values

    def values(self):
        assert self is not frame, "the whole frame was read through its values"
        return plain_values.fget(self)

    monkeypatch.setattr(pd.DataFrame, "values", property(values))
    codes, columns = encode(frame)
    assert columns == [6, 7]
    np.testing.assert_array_equal(codes["i"], frame["i"].astype(float))


# --- missing cells and the texts of a column ----------------------------------

MISSING = [None, pd.NA, pd.NaT, np.datetime64("NaT"), np.timedelta64("NaT"), float("nan")]


@pytest.mark.parametrize("missing", MISSING, ids=repr)
def test_missing_cells_read_as_a_float_nan(missing):
    nan = float("nan")
    data = np.empty((4, 3), dtype=object)
    data[:, 0] = [1.5, missing, 2, missing]  # a number column stays one
    data[:, 1] = [missing, "b", missing, "a"]  # missing before and after the turn
    data[:, 2] = missing
    enc = seamkit.Encoder()
    codes, columns = enc.encode(data)
    assert columns == [1]
    np.testing.assert_array_equal(codes, [[1.5, nan, nan], [nan, 1, nan], [2, nan, nan],
                                          [nan, 0, nan]])
    # Written "NaN" when read before the turn, "nan" (a float NaN's str()) after it.
    (_, encoders, decoders), _ = parse_state(enc.__getstate__())
    assert encoders == {1: {"NaN": None, "nan": None, "a": 0, "b": 1}}
    assert decoders == {1: {0: "a", 1: "b"}}
    assert enc.decode(codes)[:, 1].tolist() == ["NaN", "b", "NaN", "a"]
    frame = pd.DataFrame({"n": data[:, 0], "t": data[:, 1], "m": data[:, 2]})
    out = gapwright.MNAR(mode="max", random_seed=1)(frame, 0.0)
    assert out.dtypes.tolist() == [np.float64, object, np.float64]
    assert out["t"].tolist() == [None, "b", None, "a"]
    np.testing.assert_array_equal(out["n"], [1.5, nan, 2, nan])


def nullable_frame(rows=40):
    rng = np.random.default_rng(2)
    na = rng.random(rows) < 0.2
    ints = pd.array(rng.integers(0, 300, rows), dtype="Int64")
    ints[na] = pd.NA
    floats = pd.array(rng.standard_normal(rows), dtype="Float64")
    floats[~na] = floats[~na] * 10
    floats[np.roll(na, 1)] = pd.NA
    flags = pd.array(rng.random(rows) < 0.5, dtype="boolean")
    flags[np.roll(na, 2)] = pd.NA
    return pd.DataFrame({"i": ints, "f": floats, "b": flags, "d": rng.standard_normal(rows)})


@pytest.mark.parametrize("mode", ["max", "min", "gm"])
def test_nullable_columns_with_na_stay_number_columns(mode):
    frame = nullable_frame()
    as_floats = frame.astype(np.float64)  # pd.NA becomes NaN
    codes, columns = seamkit.Encoder().encode(frame)
    assert columns == []
    assert codes.dtypes.tolist() == [np.float64] * 4
    assert codes.to_numpy().tobytes() == as_floats.to_numpy().tobytes()
    # The generators see the numbers, so their holes are those of the floats.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for cls in (gapwright.MAR, gapwright.MNAR):
            try:
                expected = cls(mode=mode, random_seed=5)(as_floats, 0.3)
            except BaseException as exc:  # noqa: B036 - the generators' own limits
                with pytest.raises(type(exc)):
                    cls(mode=mode, random_seed=5)(frame, 0.3)
                continue
            out = cls(mode=mode, random_seed=5)(frame, 0.3)
            assert out.dtypes.tolist() == [np.float64] * 4
            assert out.to_numpy().tobytes() == expected.to_numpy().tobytes()


def test_max_removes_nullable_integers_by_number():
    values = [99, 189, None, 5, 1000, 7]
    frame = pd.DataFrame({"i": pd.array(values, dtype="Int64"), "d": np.arange(6.0)})
    as_floats = pd.DataFrame({"i": np.array(values, dtype=float), "d": np.arange(6.0)})
    # What the column gave when NA made it a text column: "99" is the largest text.
    as_texts = pd.DataFrame({"i": pd.Series([str(v) for v in values], dtype=object),
                             "d": np.arange(6.0)})

    def holes(data):
        return gapwright.MNAR(mode="max", random_seed=0)(data, 2 / 12)["i"].isna().tolist()

    assert holes(frame) == holes(as_floats) != holes(as_texts)


@pytest.mark.parametrize("cells, expected", [
    ([1.5, 2, "x", 3.0], ["1.5", "2", "x", "3.0"]),
    ([True, None, "x", True], ["True", "NaN", "x", "True"]),
    ([2.0, np.float32(0.1), 1e16, -0.0, "x", 2.0, np.float32(0.1), 1e16, -0.0],
     ["2.0", "0.1", "1e+16", "-0.0", "x", "2.0", "0.1", "1e+16", "-0.0"]),
    ([10**20, np.int64(3), False, "x", 10**20, np.int64(3), False],
     [str(10**20), "3", "False", "x", str(10**20), "3", "False"]),
    ([float("nan"), pd.NaT, "x", float("nan"), pd.NaT], ["NaN"] * 2 + ["x"] + ["NaN"] * 2),
    # No text: a number column.
    ([True, None, False, True], [1.0, float("nan"), 0.0, 1.0]),
])
def test_one_text_per_value(cells, expected):
    data = np.array(cells + [None], dtype=object)[:-1].reshape(-1, 1)
    codes, columns, back = roundtrip(data)
    if isinstance(expected[0], str):
        assert columns == [0]
        assert back[:, 0].tolist() == expected
        for r, cell in enumerate(cells):  # equal cells, one code
            same = [codes[k, 0] for k, other in enumerate(cells) if str(other) == str(cell)]
            np.testing.assert_array_equal(same, [codes[r, 0]] * len(same))
    else:
        assert columns == []
        np.testing.assert_array_equal(back[:, 0].astype(float), expected)


@pytest.mark.parametrize("make", [
    lambda: np.empty((0, 3), dtype=object),
    lambda: np.empty((3, 0), dtype=np.int64),
    lambda: pd.DataFrame(),
    lambda: pd.DataFrame(index=range(3)),
    lambda: pd.DataFrame({"a": pd.Series([], dtype="Int64"), "b": pd.Series([], dtype=object)}),
    lambda: LookAlike(["a", "b"], (0, 2), np.empty((0, 2), dtype=object)),
], ids=["array-no-rows", "array-no-columns", "frame-empty", "frame-no-columns",
        "frame-nullable-no-rows", "look-alike-no-rows"])
def test_data_without_cells_converts(make):
    data = make()
    enc = seamkit.Encoder()
    enc.encode(np.array([["t", 1.0]], dtype=object))  # a record with a text column 0
    codes, columns = seamkit.Encoder().encode(data)
    assert codes.shape == tuple(data.shape) and columns == []
    if data.shape[1] > 0:
        back = enc.decode(data)
        assert back.shape == tuple(data.shape)
    else:
        with pytest.raises(ValueError, match="^the encoder's text column 0 is not in the data"):
            enc.decode(data)


# --- the column rules against a model written in Python -----------------------

def model_column(cells):
    """(is_text, values) as the cell path reads one column, with the markers
    as the object array brings them back."""
    is_text, values = read_column(cells)
    if not is_text:
        return False, values
    return True, ["NaN" if t in MARKERS else t for t in values]


def check_against_model(data, columns):
    """The codes and texts of an object array against the column model."""
    codes, text_columns, back = roundtrip(data)
    expected_text = []
    for c, cells in enumerate(columns):
        is_text, values = model_column(cells)
        if is_text:
            expected_text.append(c)
            assert back[:, c].tolist() == values, c
            distinct = sorted({v for v in values if v != "NaN"}, key=lambda t: t.encode())
            expected_codes = [np.nan if v == "NaN" else distinct.index(v) for v in values]
            np.testing.assert_array_equal(codes[:, c], expected_codes, err_msg=str(c))
        else:
            np.testing.assert_array_equal(back[:, c].astype(float), values, err_msg=str(c))
            np.testing.assert_array_equal(codes[:, c], values, err_msg=str(c))
    assert text_columns == expected_text
    return codes, back


cell_values = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(min_value=-(2**1100), max_value=2**1100),
    st.booleans(), st.none(),
    st.sampled_from([pd.NA, pd.NaT, np.datetime64("NaT"), np.timedelta64("NaT", "s"),
                     np.datetime64("2020-01-02"), np.float32(0.1), np.int64(7)]),
    st.sampled_from(["", "a", "B", "nan", "NaN", "<NA>", "None", "10", "9", "é"]),
    st.text(max_size=3),
)


@settings(max_examples=300, deadline=None)
@given(st.integers(1, 6).flatmap(lambda rows: st.lists(
    st.lists(cell_values, min_size=rows, max_size=rows), min_size=1, max_size=4)))
def test_object_columns_follow_the_model(columns):
    data = np.empty((len(columns[0]), len(columns)), dtype=object)
    for c, cells in enumerate(columns):
        for r, cell in enumerate(cells):
            data[r, c] = cell
    check_against_model(data, columns)


# --- cells shared by many rows ------------------------------------------------

class Text(str):
    """A str subclass: its text is its own, but it is no plain str."""


class Shout(str):
    def __str__(self):
        return self.upper()




def shared_columns(rows, seed=0):
    """Columns in which the same objects fill many rows: a text is then read
    once per object, which must give what reading every cell gives."""
    rng = np.random.default_rng(seed)
    two, big, huge = 2.0, 10**30, 10**400
    word = "".join(["sha", "red"])
    pool = [
        two, big, huge, 3, True, False, None, float("nan"), pd.NA, np.float64(2.5), np.int64(4),
        word, "shared", Text("shared"), Shout("quiet"), "é", "日本語", "e\u0301", "",
        "nan", "NaN", "<NA>", "None", "2", "2.0", Text("nan"), pd.NaT, np.datetime64("NaT"),
    ]
    texts = [p for p in pool if isinstance(p, str)]
    numbers = [two, big, 3, True, np.float64(2.5), float("nan")]
    pick = lambda choices, n: [choices[i] for i in rng.integers(0, len(choices), n)]
    half = rows // 2
    return [
        # The same float, int and bool objects before and after the first text:
        # short forms before it, str() after it.
        pick(numbers, half) + [word] + pick(pool, rows - half - 1),
        pick(texts, rows),
        pick(numbers, rows),
        pick(["nan", "NaN", "<NA>", None, pd.NA, float("nan"), pd.NaT], rows),
        # Missing cells only: a number column of NaN.
        pick([None, pd.NA, pd.NaT, float("nan"), np.timedelta64("NaT")], rows),
        [None] + pick([two, huge, 7, np.float64(-0.0)], rows - 1),
    ]


def object_array(columns):
    data = np.empty((len(columns[0]), len(columns)), dtype=object)
    for c, cells in enumerate(columns):
        data[:, c] = cells
    return data


@pytest.mark.parametrize("rows", [1, 7, 3000])
def test_cells_shared_by_many_rows_read_as_each_cell_alone(rows):
    columns = shared_columns(rows)
    check_against_model(object_array(columns), columns)
    # Fresh objects in every cell: nothing to share.
    copies = [[pickle.loads(pickle.dumps(cell)) for cell in cells] for cells in columns]
    codes, _ = check_against_model(object_array(copies), copies)
    np.testing.assert_array_equal(codes, roundtrip(object_array(columns))[0])


def test_a_cell_that_refills_its_column_leaves_no_stale_text():
    # A text read once per object must stay tied to that object, even when a
    # cell's own code drops the others and new texts take their place.
    data = np.empty((40, 1), dtype=object)
    data[:20, 0] = ["".join(["old", str(i % 3)]) for i in range(20)]

    class Refill:
        def __str__(self):
            for r in range(20):
                data[r, 0] = None
            for r in range(21, 40):
                data[r, 0] = "".join(["new", str(r % 3)])
            return "refill"

    data[20, 0] = Refill()
    cells_after = ["refill"] + ["".join(["new", str(r % 3)]) for r in range(21, 40)]
    expected = ["".join(["old", str(i % 3)]) for i in range(20)] + cells_after
    _, columns, back = roundtrip(data)
    assert columns == [0]
    assert back[:, 0].tolist() == expected


def long_frame(rows):
    columns = shared_columns(rows, seed=3)
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({
        "f": rng.standard_normal(rows),
        "i": rng.integers(-5, 5, rows),
        "b": rng.integers(0, 2, rows).astype(bool),
    })
    for c, cells in enumerate(columns):
        frame[f"o{c}"] = pd.Series(cells, dtype=object)
    frame["g"] = np.arange(rows, dtype=np.float32)
    frame.insert(1, "f", rng.standard_normal(rows), allow_duplicates=True)
    return frame, columns


@pytest.mark.parametrize("rows", [5, 20_000])
def test_long_frames_read_as_through_their_values(rows):
    frame, columns = long_frame(rows)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = roundtrip(frame)
        expected = roundtrip(generic_view(frame))
    assert got[1] == expected[1] == [4, 5, 7, 9]  # o4, all missing, stays numbers
    pd.testing.assert_frame_equal(got[0], expected[0])
    pd.testing.assert_frame_equal(got[2], expected[2])
    assert got[0].to_numpy().tobytes() == expected[0].to_numpy().tobytes()
    for c, cells in enumerate(columns):
        is_text, values = model_column(cells)
        column = got[2].iloc[:, 4 + c]
        if is_text:
            assert column.tolist() == [None if v == "NaN" else v for v in values]
        else:
            np.testing.assert_array_equal(column, values)
