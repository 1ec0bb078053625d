"""punch: a call with the mask of its new holes and a report of what it did,
columns kept whole on request; what it refuses."""
import math
import warnings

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


GENERATORS = [
    lambda seed: MAR(random_seed=seed),
    lambda seed: MAR(mode="max", random_seed=seed),
    lambda seed: MAR(mode="min", max_missing_per_column=0.5, random_seed=seed),
    lambda seed: MNAR(random_seed=seed),
    lambda seed: MNAR(mode="gm", mean=0.3, variance=0.2, random_seed=seed),
    lambda seed: MNAR(mode="max", random_seed=seed),
    lambda seed: MNAR(mode="min", random_seed=seed),
    lambda seed: MNAR(mode="block", block_size=(0.3, 0.4), random_seed=seed),
    lambda seed: MNAR(mode="blob", n_blobs=2, random_seed=seed),
]


def wide_data():
    rng = np.random.default_rng(11)
    x = rng.normal(size=(80, 9)) @ rng.normal(size=(9, 9))
    x[rng.random(x.shape) < 0.05] = np.nan
    return {"wide": x, "wide frame": pd.DataFrame(x, columns=list("abcdefghi"))}


def warned(call):
    """The call's value (or the exception it raised) and the texts of the
    warnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            out = call()
        except RuntimeError as e:
            out = e
    return out, [str(w.message) for w in caught]


def same_result(got, plain, data):
    if isinstance(data, pd.DataFrame):
        plain.columns, plain.index = data.columns, data.index
        pd.testing.assert_frame_equal(got, plain)
    else:
        np.testing.assert_array_equal(got.astype(str), plain.astype(str))


@pytest.mark.parametrize("make", GENERATORS)
@pytest.mark.parametrize("kind", ["float", "object", "frame", "wide", "wide frame"])
@pytest.mark.parametrize("seed", [1, 42])
def test_punch_of_a_generator_is_its_call(make, kind, seed):
    data = {**sample_data(), **wide_data()}[kind]
    obj, twin = make(seed), make(seed)
    # 0.9 is above every cap: the call warns and lowers its rate.
    for rate in (0.15, 0.4, 0.9):
        got, got_warned = warned(lambda: punch(obj, data, rate))
        plain, plain_warned = warned(lambda: twin(data, rate))
        assert got_warned == plain_warned
        if isinstance(plain, RuntimeError):  # fewer cells than owed
            assert (type(got), str(got)) == (type(plain), str(plain))
            continue
        same_result(got.data, plain, data)
        assert got_warned == got.report.warnings
        mask = np.asarray(got.mask)
        np.testing.assert_array_equal(mask, missing(got.data) & ~missing(data))
        report = got.report
        keys = list(data.columns) if isinstance(data, pd.DataFrame) else list(range(data.shape[1]))
        assert report.placed == mask.sum()
        assert report.holes_per_column == dict(zip(keys, mask.sum(axis=0).tolist()))
        capped = any(w.startswith("Warning: Missing rate too high") for w in got_warned)
        assert report.capped == capped and (report.rate < rate) == capped
        assert report.requested == math.ceil(report.rate * data.size)
        if not repr(obj).startswith(("MNAR[Blocks", "MNAR[Blobs")):
            assert report.placed == report.requested  # the value modes place all they owe
        assert (report.drivers == []) == isinstance(obj, MNAR)
    # The streams moved on alike.
    after, after_twin = warned(lambda: obj(data, 0.3))[0], warned(lambda: twin(data, 0.3))[0]
    np.testing.assert_array_equal(missing(after), missing(after_twin))


def assert_most_correlated(drivers, complete, columns, targets_from):
    """Each driver is a non-target column of the largest absolute Pearson
    coefficient with its target, the coefficient reported."""
    c = np.corrcoef(complete, rowvar=False)
    position = {label: i for i, label in enumerate(columns)}
    targets = {position[t] for t, _, _ in drivers}
    assert targets <= set(targets_from) and targets
    candidates = [j for j in range(len(columns)) if j not in targets]
    for target, driver, correlation in drivers:
        t, d = position[target], position[driver]
        assert d in candidates
        assert correlation == pytest.approx(c[t, d], abs=1e-12)
        assert abs(correlation) == pytest.approx(max(abs(c[t, j]) for j in candidates), abs=1e-12)


@pytest.mark.parametrize("frame", [False, True])
@pytest.mark.parametrize("seed", [0, 3, 8])
def test_mar_reports_its_most_correlated_drivers(frame, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(60, 7)) @ rng.normal(size=(7, 7))
    labels = [f"c{i}" for i in range(7)] if frame else list(range(7))
    data = pd.DataFrame(x, columns=labels) if frame else x
    got = punch(MAR(random_seed=seed), data, 0.3)
    assert_most_correlated(got.report.drivers, x, labels, range(7))
    holed = set(np.flatnonzero(np.asarray(got.mask).any(axis=0)))
    assert holed <= {labels.index(t) for t, _, _ in got.report.drivers}


@pytest.mark.parametrize("make", GENERATORS)
@pytest.mark.parametrize(("kind", "columns"), [
    ("float", [4, 1]), ("object", [0, 4, 5]), ("frame", [30, 60, 10]), ("wide", [8, 2, 5, 0])])
def test_generator_columns_keep_the_others_whole(make, kind, columns):
    data = {**sample_data(), **wide_data()}[kind]
    positions = [list(data.columns).index(c) for c in columns] if kind == "frame" else columns
    got = punch(make(5), data, 0.3, columns=columns)
    mask = np.asarray(got.mask)
    others = [c for c in range(data.shape[1]) if c not in positions]
    assert not mask[:, others].any()
    before = missing(data)
    assert (np.asarray(missing(got.data))[:, others] == before[:, others]).all()
    assert got.report.placed == mask.sum()
    assert got.report.requested == math.ceil(got.report.rate * data.shape[0] * len(columns))
    assert {t for t, _, _ in got.report.drivers} <= set(columns)
    if kind == "frame":
        assert got.report.holes_per_column == dict(zip(data.columns, mask.sum(axis=0).tolist()))


@pytest.mark.parametrize("make", [g for g in GENERATORS if isinstance(g(0), MNAR)])
@pytest.mark.parametrize(("kind", "columns"), [("float", [4, 1]), ("frame", [60, 10, 40])])
def test_mnar_columns_are_the_call_on_their_table(make, kind, columns):
    data = sample_data()[kind]
    positions = [list(data.columns).index(c) for c in columns] if kind == "frame" else columns
    table = data.iloc[:, positions] if kind == "frame" else data[:, positions]
    got, got_warned = warned(lambda: punch(make(9), data, 0.5, columns=columns))
    plain, plain_warned = warned(lambda: make(9)(table, 0.5))
    mask = np.asarray(got.mask)
    np.testing.assert_array_equal(mask[:, positions], missing(plain) & ~missing(table))
    assert got_warned == plain_warned == got.report.warnings


@pytest.mark.parametrize("seed", [0, 4])
def test_mar_columns_take_drivers_from_every_column(seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(60, 8)) @ rng.normal(size=(8, 8))
    listed = [6, 1, 3]
    got = punch(MAR(mode="max", random_seed=seed), x, 0.2, columns=listed)
    assert_most_correlated(got.report.drivers, x, list(range(8)), listed)
    assert not np.asarray(got.mask)[:, [c for c in range(8) if c not in listed]].any()


@pytest.mark.parametrize("make", [GENERATORS[0], GENERATORS[5], GENERATORS[8]],
                         ids=["mar", "mnar-max", "mnar-blob"])
def test_a_warning_made_an_error_ends_punch_as_it_ends_the_call(make):
    x = wide_data()["wide"]
    obj, twin = make(2), make(2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning) as got:
            punch(obj, x, 0.95)  # above the cap
        with pytest.raises(UserWarning) as plain:
            twin(x, 0.95)
    assert str(got.value) == str(plain.value)
    # The streams stand where the plain call left its own.
    after, after_twin = warned(lambda: obj(x, 0.3))[0], warned(lambda: twin(x, 0.3))[0]
    np.testing.assert_array_equal(np.isnan(after), np.isnan(after_twin))


class ShiftingLabels(list):
    """Column labels that tell one count when first listed, another after."""

    def __init__(self, labels, first):
        super().__init__(labels)
        self.first, self.asked = first, 0

    def tolist(self):
        self.asked += 1
        return list(self)[:self.first] if self.asked == 1 else list(self)


class DataFrame:
    """A frame by its type's name, as the conversion knows frames, whose
    labels shift between reads."""

    def __init__(self, frame, first):
        self.frame, self.first = frame, first

    def __getattr__(self, name):
        if name == "columns":
            if not hasattr(self, "labels"):
                self.labels = ShiftingLabels(self.frame.columns, self.first)
            return self.labels
        return getattr(self.frame, name)


@pytest.mark.parametrize("first", [1, 2])
def test_labels_that_shift_between_reads_are_refused(first):
    shifting = DataFrame(pd.DataFrame(np.ones((4, 3))), first)
    with pytest.raises(ValueError) as e:
        punch(MCAR(random_seed=1), shifting, 0.5)
    assert str(e.value) == f"the data has {first} column labels for its 3 columns"
