"""Containers whose cells and attributes misbehave: every read ends in a
result that matches reading the cells one by one in Python, or in a clear
exception; the caller's container is never changed and the objects that
read it stay usable."""
import decimal
import math
import os
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from cell_model import MARKERS, Unreadable, read_column
from environment import SANITIZED
from gapwright import MAR, MNAR
from seamkit import Encoder

# Raise by hand for a longer search, e.g. GAPWRIGHT_FUZZ_SCALE=20.
SCALE = int(os.environ.get("GAPWRIGHT_FUZZ_SCALE", "1"))
FUZZ = settings(max_examples=150 * SCALE, deadline=None,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


# --- cells with their own conversions ------------------------------------------

class Refused(Exception):
    """Not a conversion failure: must come back to the caller unchanged."""


class FloatSub(float):
    pass


class StrSub(str):
    pass


class Odd:
    """A cell whose float, index and text conversions are chosen per cell.
    Each behaviour is ("value", v) or ("raise", exception class)."""

    def __init__(self, as_float=None, as_index=None, as_text=("value", "odd")):
        self.behaviour = (as_float, as_index, as_text)

    @staticmethod
    def _act(behaviour):
        kind, payload = behaviour
        if kind == "raise":
            raise payload("from a cell")
        return payload

    def __str__(self):
        return self._act(self.behaviour[2])

    def __repr__(self):
        return f"Odd{self.behaviour!r}"


def odd_class(as_float, as_index):
    """A subclass of Odd that has only the conversions asked for: the
    interpreter looks them up on the type."""
    body = {}
    if as_float is not None:
        body["__float__"] = lambda self: Odd._act(self.behaviour[0])
    if as_index is not None:
        body["__index__"] = lambda self: Odd._act(self.behaviour[1])
    return type("OddCell", (Odd,), body)


ODD_CLASSES = {(f, i): odd_class(f or None, i or None)
               for f in (False, True) for i in (False, True)}

exceptions = st.sampled_from([TypeError, ValueError, OverflowError, Refused, KeyError,
                              ZeroDivisionError, RuntimeError, UnicodeDecodeError.__base__])
float_results = st.one_of(
    st.floats(), st.sampled_from([math.nan, -math.nan, math.inf, -math.inf, -0.0, 1e308]),
    st.builds(FloatSub, st.floats()),
    st.sampled_from(["1.5", b"2", None, 3, [], 2**70]),  # not floats: refused by float()
)
index_results = st.one_of(
    st.integers(-(2**80), 2**80), st.sampled_from([10**400, -(10**400), True]),
    st.sampled_from([1.5, "3", None]),
)
text_results = st.one_of(
    st.text(max_size=4), st.sampled_from(["", "nan", "NaN", "<NA>", "a\ud800", "\udfff"]),
    st.builds(StrSub, st.text(max_size=3)),
    st.sampled_from([3, b"x", None]),  # not texts: str() refuses them
)


def behaviour(results):
    return st.one_of(st.tuples(st.just("value"), results), st.tuples(st.just("raise"), exceptions))


@st.composite
def odd_cells(draw):
    has_float, has_index = draw(st.booleans()), draw(st.booleans())
    cls = ODD_CLASSES[(has_float, has_index)]
    return cls(draw(behaviour(float_results)) if has_float else None,
               draw(behaviour(index_results)) if has_index else None,
               draw(behaviour(text_results)))


plain_cells = st.one_of(
    st.floats(), st.integers(-(2**1030), 2**1030), st.booleans(), st.none(),
    st.text(max_size=3), st.sampled_from(list(MARKERS) + ["a\ud800", b"b", pd.NA, 1j]),
    st.sampled_from([pd.NaT, np.datetime64("NaT"), np.timedelta64("NaT"), np.float32(0.1)]),
    st.builds(StrSub, st.text(max_size=2)), st.builds(FloatSub, st.floats()),
    st.builds(decimal.Decimal, st.sampled_from(["1.5", "NaN", "sNaN", "-inf", "1e999"])),
)
cells = st.one_of(plain_cells, odd_cells())


def columns_of(cell_strategy, max_rows=5, max_cols=4):
    return st.integers(1, max_rows).flatmap(lambda rows: st.lists(
        st.lists(cell_strategy, min_size=rows, max_size=rows), min_size=1, max_size=max_cols))


# --- what reading the cells one by one gives ----------------------------------

class Outcome(Exception):
    """The model's account of a read that must fail: `error`, raised while
    reading cell (row, column)."""

    def __init__(self, row, column, error):
        super().__init__(row, column, error)
        self.row, self.column, self.error = row, column, error


def model(columns):
    """(is_text, values) per column, markers as NaN; or Outcome."""
    out = []
    for c, column in enumerate(columns):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                is_text, values = read_column(column)
        except Unreadable as failure:
            raise Outcome(failure.row, c, failure.error) from None
        out.append((is_text, [math.nan if is_text and v in MARKERS else v for v in values]))
    return out


def expected_codes(values):
    distinct = sorted({v for v in values if isinstance(v, str)}, key=lambda t: t.encode())
    return [distinct.index(v) if isinstance(v, str) else math.nan for v in values]


def object_array(columns):
    data = np.empty((len(columns[0]), len(columns)), dtype=object)
    for c, column in enumerate(columns):
        for r, cell in enumerate(column):
            data[r, c] = cell
    return data


def object_frame(columns):
    return pd.DataFrame({f"c{c}": pd.Series(column, dtype=object)
                         for c, column in enumerate(columns)})


class LookAlike:
    def __init__(self, columns, shape, values):
        self.columns, self.shape, self.values = columns, shape, values


LookAlike.__name__ = "DataFrame"


def cells_of(data):
    """Every cell object, to check later that the container still holds them."""
    values = data.to_numpy() if isinstance(data, pd.DataFrame) else data
    return [[values[r, c] for c in range(values.shape[1])] for r in range(values.shape[0])]


def unchanged(data, before, dtypes=None):
    after = cells_of(data)
    if dtypes is not None:
        assert list(data.dtypes) == dtypes
    return len(after) == len(before) and all(
        a is b for row_a, row_b in zip(after, before) for a, b in zip(row_a, row_b))


def check_encode(data, columns):
    """Encode data and compare with the model; returns the model or Outcome."""
    enc = Encoder()
    enc.encode(np.array([["kept"]]))
    kept = enc.__getstate__()
    try:
        expected = model(columns)
    except Outcome as outcome:
        with pytest.raises(BaseException) as excinfo:
            enc.encode(data)
        assert type(excinfo.value) is type(outcome.error)
        assert excinfo.value.args == outcome.error.args
        assert excinfo.value.__notes__[-1] == f"while reading cell ({outcome.row}, {outcome.column})"
        assert enc.__getstate__() == kept  # a failed read remembers nothing
        assert enc.encode(np.array([["x"]]))[1] == [0]  # and leaves the object usable
        return outcome
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        codes, text_columns = enc.encode(data)
    codes = np.asarray(codes, dtype=np.float64)
    assert text_columns == [c for c, (is_text, _) in enumerate(expected) if is_text]
    for c, (is_text, values) in enumerate(expected):
        want = expected_codes(values) if is_text else values
        np.testing.assert_array_equal(codes[:, c], want, err_msg=f"column {c}")
    back = enc.decode(codes)
    for c, (is_text, values) in enumerate(expected):
        if is_text:
            got = back.iloc[:, c].tolist() if isinstance(back, pd.DataFrame) else back[:, c].tolist()
            none = None if isinstance(back, pd.DataFrame) else "NaN"
            assert got == [none if isinstance(v, float) else v for v in values]
    return expected


@FUZZ
@given(columns_of(cells))
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_object_arrays_read_like_their_cells(columns):
    data = object_array(columns)
    before = cells_of(data)
    check_encode(data, columns)
    assert unchanged(data, before)


@FUZZ
@given(columns_of(cells, max_rows=4, max_cols=3))
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_frames_and_look_alikes_read_like_their_cells(columns):
    frame = object_frame(columns)
    before, dtypes = cells_of(frame), list(frame.dtypes)
    check_encode(frame, columns)
    assert unchanged(frame, before, dtypes)
    values = object_array(columns)
    look_alike = LookAlike(list(frame.columns), values.shape, values)
    check_encode(look_alike, columns)
    assert unchanged(values, before)


@settings(max_examples=80 * SCALE, deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(columns_of(cells, max_rows=6, max_cols=4), st.sampled_from(["max", "min", "gm"]),
       st.sampled_from([0.0, 0.2, 0.5, 0.9]), st.booleans(), st.sampled_from(["ignore", "error"]))
def test_generators_read_odd_cells_or_fail_before_drawing(columns, mode, rate, frame, action):
    data = object_frame(columns) if frame else object_array(columns)
    before = cells_of(data)
    try:
        expected = model(columns)
    except Outcome:
        expected = None
    for cls in (MAR, MNAR):
        obj = cls(mode=mode, random_seed=11)
        with warnings.catch_warnings():
            warnings.simplefilter(action)
            try:
                result = obj(data, rate)
            except BaseException as exc:  # noqa: B036 - InternalFailure is no Exception
                if expected is None or isinstance(exc, Warning):
                    # The read failed, or a warning turned error came before any
                    # draw (a cell's or the rate cap's): the next call is the first.
                    probe = np.arange(24.0).reshape(6, 4)
                    np.testing.assert_array_equal(obj(probe, 0.25),
                                                  cls(mode=mode, random_seed=11)(probe, 0.25))
                else:
                    # Read, then refused by the generation: one of its known ends.
                    assert isinstance(exc, RuntimeError), repr(exc)
                    assert not isinstance(exc, RuntimeError) or "Already" not in str(exc)
                    repr(obj)
            else:
                assert expected is not None
                shape = (len(columns[0]), len(columns))
                assert result.shape == shape
                table = result.to_numpy() if frame else result
                for c, (is_text, values) in enumerate(expected):
                    for r in range(shape[0]):
                        cell = table[r, c]
                        if is_text and isinstance(cell, str) and cell != "NaN":
                            assert cell == values[r]
                        elif not is_text and not math.isnan(cell):
                            assert cell == values[r] or (math.isnan(values[r]) and math.isnan(cell))
        assert unchanged(data, before)


MISSING_OR_EDGE = [np.nan, -np.nan, np.inf, -np.inf, None, pd.NA, pd.NaT,
                   np.datetime64("NaT"), np.timedelta64("NaT")]
CALL_ENDS = ("iterations the desired amount of missing_rate has not been reached",
             "could be removed: no more can be removed from this data")


@settings(max_examples=200 * SCALE, deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(st.integers(0, 6), st.integers(0, 4), st.integers(0, 2**32 - 1),
       st.sampled_from(["array", "objects", "frame"]),
       st.sampled_from(["gm", "max", "min", "block", "blob"]),
       st.sampled_from([0.0, 0.1, 0.3, 0.6, 1.0]), st.sampled_from([0.8, 1.0, 1.5]),
       st.sampled_from(["ignore", "error"]), st.sampled_from([{}, {"mean": 1.2, "variance": 0.1}]))
def test_no_input_reaches_an_internal_failure(rows, cols, seed, kind, mode, rate, k, action,
                                              extra):
    """Missing values of every kind, infinities and empty shapes, with every
    mode of both classes: a result, or one of the ordinary ends of a call."""
    rng = np.random.default_rng(seed)
    values = rng.normal(size=(rows, cols)).round(1)
    spots = rng.random((rows, cols)) < 0.3
    if kind == "array":
        data = np.where(spots, rng.choice([np.nan, np.inf, -np.inf], size=(rows, cols)), values)
    else:
        cells = values.astype(object)
        for r, c in zip(*np.nonzero(spots)):
            cells[r, c] = MISSING_OR_EDGE[rng.integers(len(MISSING_OR_EDGE))]
        data = cells if kind == "objects" else pd.DataFrame(cells)
    params = extra if mode == "gm" else {}
    for cls in (MAR, MNAR):
        if cls is MAR and mode in ("block", "blob"):
            continue
        with warnings.catch_warnings():
            warnings.simplefilter(action)
            try:
                obj = cls(mode=mode, max_missing_per_column=k, random_seed=seed, **params)
                obj(data, rate)
            except UserWarning:
                assert action == "error"
            except RuntimeError as exc:
                assert any(end in str(exc) for end in CALL_ENDS), repr(exc)


# --- cells that change the container while it is read --------------------------

class Replaces:
    """Drops the container's only reference to itself from its conversion,
    then fails it (or not), and still owes its text."""

    def __init__(self, holder, key, fail, text="replaced"):
        self.holder, self.key, self.fail, self.text = holder, key, fail, text

    def __float__(self):
        self.holder[self.key] = None
        self.holder = None
        # Fill the freed memory with other objects of the same size.
        junk = [Replaces(None, None, False, "junk") for _ in range(200)]
        del junk
        if self.fail:
            raise TypeError("no number")
        return 4.0

    def __str__(self):
        return self.text


@pytest.mark.parametrize("fail", [True, False])
@pytest.mark.parametrize("where", ["array", "look-alike", "frame"])
def test_a_cell_that_drops_itself_while_read_is_still_read(where, fail):
    data = np.empty((3, 1), dtype=object)
    data[1, 0], data[2, 0] = "a", 1.0
    if where == "frame":
        frame = pd.DataFrame({"x": pd.Series([None, "a", 1.0], dtype=object)})
        holder = frame["x"].array._ndarray if hasattr(frame["x"].array, "_ndarray") else None
        if holder is None:
            pytest.skip("no direct access to the frame's object column")
        holder[0] = Replaces(holder, 0, fail)
        source = frame
    else:
        data[0, 0] = Replaces(data, (0, 0), fail)
        source = data if where == "array" else LookAlike(["x"], (3, 1), data)
    codes, columns = Encoder().encode(source)
    codes = np.asarray(codes, dtype=float)
    assert columns == [0]
    # Read as a number or not, the cell's text is its own when the column
    # turns: "1.0" < "a" < "replaced".
    np.testing.assert_array_equal(codes[:, 0], [2, 1, 0])


def test_a_cell_that_empties_the_array_ends_the_read_cleanly():
    data = np.empty((4, 2), dtype=object)
    data[:] = 1.0

    class Shrinks:
        def __float__(self):
            data.resize((0, 0), refcheck=False)
            raise TypeError("gone")

        def __str__(self):
            return "shrinks"

    data[1, 0] = Shrinks()
    with pytest.raises(RuntimeError, match="^the data changed size while it was read$") as excinfo:
        Encoder().encode(data)
    assert excinfo.value.__notes__ == ["while reading cell (2, 0)"]


@pytest.mark.parametrize("rows", [64, 4096])
def test_a_cell_that_shrinks_the_array_stops_the_read_at_its_new_end(rows):
    # The rows after the shrinking cell hold plain floats, whose reading runs
    # no code: the new end must still be respected for each of them.
    data = np.empty((rows, 2), dtype=object)
    data[:] = 1.5

    class Shrinks:
        def __float__(self):
            data.resize((8, 2), refcheck=False)
            return 2.0

    data[1, 0] = Shrinks()
    with pytest.raises(RuntimeError, match="^the data changed size while it was read$") as excinfo:
        Encoder().encode(data)
    assert excinfo.value.__notes__ == ["while reading cell (8, 0)"]


# --- frame look-alikes with broken parts ----------------------------------------

class Raises:
    """A descriptor that fails when read."""

    def __init__(self, exc):
        self.exc = exc

    def __get__(self, obj, owner=None):
        raise self.exc("attribute")


class Labels:
    def __init__(self, items, length=None, tolist=None):
        self.items, self.length, self._tolist = items, length, tolist

    def __len__(self):
        if isinstance(self.length, type):
            raise self.length("len")
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        return self.items[i]

    def tolist(self):
        if isinstance(self._tolist, type):
            raise self._tolist("tolist")
        return self.items if self._tolist is None else self._tolist


label_parts = st.one_of(
    st.lists(st.text(max_size=2), max_size=3).map(list),
    st.lists(st.integers(-(2**70), 2**70), max_size=3).map(lambda xs: pd.Index(xs, dtype=object)),
    st.sampled_from(["ab", None, 3, 1.5, b"xy", ("a", 1), pd.RangeIndex(2)]),
    st.builds(Labels, st.lists(st.one_of(st.text(max_size=1), st.integers(0, 5)), max_size=3),
              st.sampled_from([None, 0, 2**62, -1, TypeError, RuntimeError]),
              st.sampled_from([None, "xy", 5, [1.5], [2**64], TypeError, Refused])),
    exceptions.map(Raises),
)
shape_parts = st.one_of(
    st.tuples(st.integers(0, 3), st.integers(0, 3)),
    # Not many rows without columns: a value-mode call on those keeps a list
    # of one fixed column per row before it fails, gigabytes at 2^28 rows.
    st.tuples(st.integers(-3, 2**65), st.integers(-3, 2**65)).filter(
        lambda s: s[1] != 0 or s[0] <= 2**20),
    st.sampled_from([(2,), (1, 2, 3), "ab", None, 5, (1.0, 2), (np.int64(2), np.uint8(1)),
                     [2, 2], (True, True)]),
    exceptions.map(Raises),
)
# The sanitizer's allocator aborts on sizes it cannot map instead of refusing them.
BEYOND_MEMORY = [] if SANITIZED else [np.broadcast_to(np.float32(1), (2**20, 2**20))]
value_parts = st.one_of(
    st.sampled_from([
        np.arange(6.0).reshape(3, 2), np.array([["a", 1], [None, 2.5]], dtype=object),
        np.ones((2, 2), dtype=np.int8), [[1.0, 2.0], [3.0, 4.0]], {(0, 0): 1.0}, None, "ab",
        np.ones((2, 2, 2)),
    ] + BEYOND_MEMORY),
    exceptions.map(Raises),
)


def look_alike_class(parts):
    body = {name: part for name, part in parts.items() if isinstance(part, Raises)}
    cls = type("DataFrame", (), body)
    obj = cls()
    for name, part in parts.items():
        if not isinstance(part, Raises):
            setattr(obj, name, part)
    return obj


@FUZZ
@given(label_parts, shape_parts, value_parts)
def test_broken_look_alike_frames_end_cleanly(columns, shape, values):
    data = look_alike_class({"columns": columns, "shape": shape, "values": values})
    enc = Encoder()
    obj = MNAR(mode="max", random_seed=2)
    for use in (enc.encode, lambda d: obj(d, 0.3)):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                out = use(data)
        except (MemoryError, TypeError, ValueError, OverflowError, RuntimeError, KeyError,
                ZeroDivisionError, AttributeError, IndexError, Refused):
            pass
        else:
            frame = out[0] if isinstance(out, tuple) else out
            assert isinstance(frame, pd.DataFrame)
            assert frame.shape == tuple(int(n) for n in shape)
    # Neither object was left taken. (A read that succeeds before the output
    # fails is remembered, so the record itself may have changed.)
    assert enc.__getstate__()[:1] in (b"\x00", b"\x01")
    assert enc.encode(np.array([["x"]]))[1] == [0]
    np.testing.assert_array_equal(obj(np.ones((3, 3)), 0.0), np.ones((3, 3)))


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_long_frames_with_odd_cells_read_like_their_values(seed):
    """Long frames are read column by column from their blocks; odd cells
    there must end as reading the frame's values cell by cell ends."""
    rng = np.random.default_rng(seed)
    rows = 16384
    pool = [1.5, "t", None, 7, Odd(), ODD_CLASSES[(True, False)](("value", 2.0)),
            ODD_CLASSES[(True, False)](("raise", TypeError)),
            ODD_CLASSES[(False, True)](("value", 10**400)),
            ODD_CLASSES[(True, True)](("raise", ValueError), ("value", 3))]
    rare = [ODD_CLASSES[(True, False)](("raise", Refused)), Odd(None, None, ("raise", KeyError)),
            Odd(None, None, ("value", "a\ud800"))]
    frame = pd.DataFrame({"f": rng.standard_normal(rows), "i": rng.integers(0, 9, rows)})
    for name in "abc":
        cells = [pool[k] for k in rng.integers(0, len(pool), rows)]
        if rng.random() < 0.5:
            cells[int(rng.integers(0, rows))] = rare[int(rng.integers(0, len(rare)))]
        frame[name] = pd.Series(cells, dtype=object)
    frame["g"] = np.arange(rows, dtype=np.float32)
    generic = LookAlike(list(frame.columns), frame.shape, frame.to_numpy())

    def outcome(data):
        try:
            codes, columns = Encoder().encode(data)
        except BaseException as exc:  # noqa: B036 - InternalFailure is no Exception
            return type(exc).__name__, str(exc).split(" (at ")[0]
        return codes.to_numpy().tobytes(), columns

    assert outcome(frame) == outcome(generic)
