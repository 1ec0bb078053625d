"""punch: a call with the mask of its new holes and a report of what it did,
columns kept whole on request; what it refuses."""
import math

import numpy as np
import pandas as pd
import pytest

from gapkit import MCAR, Punched, Report, punch
from gapwright import MAR, MNAR


def sample_data():
    rng = np.random.default_rng(7)
    x = rng.normal(size=(30, 6))
    x[rng.random(x.shape) < 0.1] = np.nan
    texts = x.astype(object)
    texts[:, 4] = rng.choice(["p", "q", None], 30)
    frame = pd.DataFrame(x, columns=[10, 20, 30, 40, 50, 60],
                         index=pd.date_range("2024-01-01", periods=30))
    frame[30] = rng.choice(["u", "v", None], 30)
    return {"float": x, "object": texts, "frame": frame}


def missing(out):
    """Missing cells read independently of gapkit: NaN, None, and a removed
    text, which an object array holds as the text "NaN"."""
    if isinstance(out, pd.DataFrame):
        return out.isna().to_numpy()
    if out.dtype == object:
        return pd.isna(out) | (out == "NaN")
    return np.isnan(out)


@pytest.mark.parametrize("kind", list(sample_data()))
@pytest.mark.parametrize("seed", [0, 5, 99])
def test_punch_is_the_call_with_its_mask_and_report(kind, seed):
    data = sample_data()[kind]
    obj, twin = MCAR(random_seed=seed), MCAR(random_seed=seed)
    for rate in (0.2, 0.55):
        got = punch(obj, data, rate)
        plain = twin(data, rate)
        assert type(got) is Punched and type(got.report) is Report
        if kind == "frame":
            assert got.data.columns is data.columns and got.data.index is data.index
            plain.columns, plain.index = data.columns, data.index
            pd.testing.assert_frame_equal(got.data, plain)
            assert got.mask.columns.equals(data.columns) and got.mask.index.equals(data.index)
            assert (got.mask.dtypes == bool).all()
            mask = got.mask.to_numpy()
        else:
            np.testing.assert_array_equal(got.data.astype(str), plain.astype(str))
            assert got.mask.dtype == bool
            mask = got.mask
        new = missing(got.data) & ~missing(data)
        np.testing.assert_array_equal(mask, new)
        report = got.report
        count = math.ceil(rate * data.size)
        assert report.requested == report.placed == count == mask.sum()
        keys = list(data.columns) if kind == "frame" else list(range(data.shape[1]))
        assert report.holes_per_column == dict(zip(keys, mask.sum(axis=0).tolist()))
        assert (report.rate, report.capped, report.warnings, report.drivers) == (rate, False, [], [])
    # The stream moved on as the twin's did.
    np.testing.assert_array_equal(missing(obj(data, 0.3)), missing(twin(data, 0.3)))


@pytest.mark.parametrize(("kind", "columns"), [
    ("float", [4, 1]), ("float", range(6)), ("float", []), ("object", np.array([0, 4])),
    ("frame", [30, 60]), ("frame", pd.Index([20])), ("frame", (60, 10, 40))])
def test_columns_keep_the_others_whole(kind, columns):
    data = sample_data()[kind]
    columns = list(columns)
    positions = [list(data.columns).index(c) for c in columns] if kind == "frame" else columns
    obj, twin = MCAR(random_seed=3), MCAR(random_seed=3)
    got = punch(obj, data, 0.3, columns=columns)
    mask = np.asarray(got.mask)
    others = [c for c in range(data.shape[1]) if c not in positions]
    assert not mask[:, others].any()
    assert mask.sum() == got.report.placed == math.ceil(0.3 * data.shape[0] * len(columns))
    # The holes are those of the call on the table of those columns, in
    # the order listed.
    table = data.iloc[:, positions] if kind == "frame" else data[:, positions]
    np.testing.assert_array_equal(mask[:, positions], missing(twin(table, 0.3)) & ~missing(table))
    if kind == "frame":
        assert got.report.holes_per_column == dict(zip(data.columns, mask.sum(axis=0).tolist()))


LABELLED = pd.DataFrame(np.ones((4, 3)), columns=["a", "b", "a"])


@pytest.mark.parametrize(("data", "columns", "error", "text"), [
    (np.ones((4, 3)), "ab", TypeError, "columns must be a collection of column labels or indices, not 'str'"),
    (np.ones((4, 3)), 2, TypeError, "columns must be a collection of column labels or indices, not 'int'"),
    (np.ones((4, 3)), [3], IndexError, "column index 3 is out of range for data with 3 columns"),
    (np.ones((4, 3)), [-1], IndexError, "column index -1 is out of range for data with 3 columns"),
    (np.ones((4, 3)), [1.5], TypeError, "'float' object cannot be interpreted as an integer"),
    (np.ones((4, 3)), [1, 1], ValueError, "column 1 is listed twice"),
    (LABELLED, ["c"], KeyError, "\"column 'c' is not in the data\""),
    (LABELLED, ["a"], ValueError, "column 'a' names 2 columns of the data"),
    (LABELLED, ["b", "b"], ValueError, "column 'b' is listed twice"),
    (LABELLED, [["b"]], TypeError, "unhashable type: 'list'"),
])
def test_columns_that_are_refused(data, columns, error, text):
    obj = MCAR(random_seed=1)
    with pytest.raises(error) as e:
        punch(obj, data, 0.5, columns=columns)
    assert str(e.value) == text
    assert e.value.__notes__ == ["while processing 'columns'"]
    # Refused before anything was drawn.
    x = np.ones((4, 3))
    np.testing.assert_array_equal(punch(obj, x, 0.5).mask, punch(MCAR(random_seed=1), x, 0.5).mask)


@pytest.mark.parametrize(("generator", "error", "text"), [
    (MAR(random_seed=1), NotImplementedError, "punch does not take MAR objects yet"),
    (MNAR(mode="max", random_seed=1), NotImplementedError, "punch does not take MNAR objects yet"),
    ([], TypeError, "generator must be a MAR, MNAR or MCAR object, not 'list'"),
    (None, TypeError, "generator must be a MAR, MNAR or MCAR object, not 'NoneType'"),
])
def test_generators_punch_does_not_take(generator, error, text):
    with pytest.raises(error) as e:
        punch(generator, np.ones((3, 3)), 0.2)
    assert str(e.value) == text


def test_the_call_refuses_what_the_generator_refuses():
    with pytest.raises(ValueError, match="missing_rate must be at most 1, got 2.0"):
        punch(MCAR(), np.ones((3, 3)), 2.0)
    with pytest.raises(RuntimeError, match="^2 cells were requested but only 1 could be removed"):
        punch(MCAR(), np.array([[1.0, np.nan], [np.nan, np.nan]]), 0.5, columns=[0, 1])
    with pytest.raises(TypeError, match="Unsupported type: 'list'"):
        punch(MCAR(), [[1.0]], 0.5)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'missing_rate'"):
        punch(MCAR(), np.ones((2, 2)))


def test_report_and_punched_are_read_only():
    got = punch(MCAR(random_seed=2), np.ones((4, 4)), 0.25)
    for obj, name in [(got, "data"), (got, "mask"), (got, "report"), (got.report, "placed"),
                      (got.report, "holes_per_column")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)
    got.report.holes_per_column[0] = 99  # a fresh dict: the report does not change
    assert got.report.holes_per_column[0] != 99
    assert Punched[np.ndarray].__origin__ is Punched


def test_report_repr_is_a_table_and_to_dict_is_plain():
    frame = pd.DataFrame(np.ones((4, 3)), columns=["a", ("t", 1), 7])
    report = punch(MCAR(random_seed=4), frame, 0.5, columns=["a", 7]).report
    counts = report.holes_per_column
    assert counts["a"] + counts[7] == 4 and counts[("t", 1)] == 0
    assert repr(report).splitlines() == [
        "Report(requested=4, placed=4, rate=0.5, capped=False)",
        "  column   holes",
        f"  a            {counts['a']}",
        "  ('t', 1)     0",
        f"  7            {counts[7]}",
    ]
    assert report.to_dict() == {
        "requested": 4, "placed": 4, "rate": 0.5, "capped": False,
        "holes_per_column": counts, "warnings": [], "drivers": []}
    wide = punch(MCAR(random_seed=4), np.ones((2, 25)), 0.5).report
    assert repr(wide).splitlines()[-1] == "  ... 5 more columns"
