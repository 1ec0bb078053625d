"""Calling the generators: what a user of MAR and MNAR sees."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import gapwright
from stream_reference import Stream

MECHANISMS = [("MAR", m) for m in ("GM", "MAX", "MIN")] + \
             [("MNAR", m) for m in ("GM", "MAX", "MIN", "BLOCK", "BLOB")]
EXACT = [m for m in MECHANISMS if m[1] != "BLOB"]  # blobs may share cells


def make(kind, mode, **kwargs):
    return getattr(gapwright, kind)(mode=mode, **kwargs)


def holes(out, data):
    return int(np.isnan(np.asarray(out, dtype=float)).sum() -
               np.isnan(np.asarray(data, dtype=float)).sum())


@pytest.fixture
def table():
    return np.random.default_rng(5).normal(size=(60, 6))


@pytest.mark.parametrize("kind,mode", MECHANISMS)
def test_a_seed_reproduces_every_call(kind, mode, table):
    a, b = make(kind, mode, random_seed=11), make(kind, mode, random_seed=11)
    first = [a(table, 0.3) for _ in range(3)]
    second = [b(table, 0.3) for _ in range(3)]
    for x, y in zip(first, second):
        np.testing.assert_array_equal(x, y)
    # The stream goes on across calls: later calls punch other holes.
    assert any(not np.array_equal(np.isnan(first[0]), np.isnan(f)) for f in first[1:])


@pytest.mark.parametrize("kind,mode", MECHANISMS)
def test_unseeded_objects_differ(kind, mode, table):
    masks = {np.isnan(make(kind, mode)(table, 0.3)).tobytes() for _ in range(4)}
    assert len(masks) > 1


@pytest.mark.parametrize("kind,mode", EXACT)
@pytest.mark.parametrize("rate", [0.05, 0.2, 0.37, 0.5])
def test_exactly_the_target_count_of_new_holes(kind, mode, rate, table):
    table = table.copy()
    if mode != "GM":  # GM draws around each column's values: a NaN there stops it
        table[3, 2] = np.nan
    before = table.copy()
    out = make(kind, mode, random_seed=3)(table, rate)
    assert holes(out, table) == math.ceil(rate * table.size)
    np.testing.assert_array_equal(table, before)  # the caller's data is untouched
    kept = ~np.isnan(out)
    np.testing.assert_array_equal(out[kept], table[kept])


@pytest.mark.parametrize("kind,mode", MECHANISMS)
def test_every_container_comes_back_as_its_kind(kind, mode, tmp_path):
    values = np.random.default_rng(2).normal(size=(30, 4))
    mapped = np.memmap(tmp_path / "m.dat", dtype=np.float64, mode="w+", shape=values.shape)
    mapped[:] = values
    mapped.flush()
    on_disk = (tmp_path / "m.dat").read_bytes()
    out = make(kind, mode, random_seed=1)(mapped, 0.25)
    assert type(out) is np.ndarray and out.dtype == np.float64
    assert (tmp_path / "m.dat").read_bytes() == on_disk

    frame = pd.DataFrame(values[:, :3], columns=["a", "b", "c"])
    frame["kind"] = np.array(["x", "y", "z"], dtype=object)[np.arange(30) % 3]
    copy = frame.copy()
    out = make(kind, mode, random_seed=1)(frame, 0.25)
    pd.testing.assert_frame_equal(frame, copy)
    assert type(out) is pd.DataFrame and list(out.columns) == ["a", "b", "c", "kind"]
    assert out.dtypes.tolist() == [np.float64] * 3 + [object]
    texts = out["kind"]
    assert set(texts.dropna()) <= {"x", "y", "z"}
    assert all(t is None for t in texts[texts.isna()])
    present = texts.notna()
    assert (texts[present] == frame["kind"][present]).all()


def test_the_same_seed_gives_the_same_holes_in_arrays_and_frames():
    values = np.random.default_rng(4).normal(size=(40, 5))
    frame = pd.DataFrame(values)
    for kind, mode in MECHANISMS:
        from_array = make(kind, mode, random_seed=9)(values, 0.3)
        from_frame = make(kind, mode, random_seed=9)(frame, 0.3)
        np.testing.assert_array_equal(from_array, from_frame.to_numpy())
        assert list(from_frame.columns) == ["0", "1", "2", "3", "4"]


@pytest.mark.parametrize("kind", ["MAR", "MNAR"])
def test_a_rate_above_the_cap_warns_and_is_capped(kind):
    data = np.random.default_rng(0).normal(size=(10, 5))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = make(kind, "max", random_seed=0)(data, 0.7)
    assert [str(w.message) for w in caught] == [
        "Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: 0.64"]
    assert caught[0].category is UserWarning and caught[0].filename == __file__
    assert holes(out, data) == 32  # ceil(0.64 * 50)


@pytest.mark.parametrize("kind,mode", MECHANISMS)
@pytest.mark.parametrize("rate", [0, -0.1, float("nan")])
def test_no_holes_for_a_rate_of_nothing(kind, mode, rate, table):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = make(kind, mode, random_seed=0)(table, rate)
    np.testing.assert_array_equal(out, table)


def test_mar_ends_with_the_iteration_limit_and_stays_usable():
    data = np.random.default_rng(1).normal(size=(10, 3))
    mar = gapwright.MAR(mode="max", max_missing_per_column=1, random_seed=0)
    with pytest.warns(UserWarning, match="0.6666666666666667"):
        with pytest.raises(RuntimeError) as e:
            mar(data, 0.9)
    assert str(e.value) == ("After 500000 iterations the desired amount of missing_rate has "
                            "not been reached stopping now!")
    assert holes(mar(data, 0.2), data) == 6


@pytest.mark.parametrize("mnar", [
    gapwright.MNAR(mode="max", random_seed=0),
    gapwright.MNAR(mode="block", random_seed=0),
    gapwright.MNAR(mode="blob", n_blobs=0, random_seed=0),
], ids=repr)
def test_mnar_says_when_no_more_cells_can_go(mnar):
    data = np.random.default_rng(1).normal(size=(8, 4))
    data[:, 1:] = np.nan  # one column left, and a fixed cell in every row
    with pytest.raises(RuntimeError, match=r"^\d+ cells were requested .*no more can be removed"):
        mnar(data, 0.5)
    assert repr(mnar)  # free again
    out = mnar(np.ones((4, 4)), 0.0)
    assert not np.isnan(out).any()


def _new_holes(out, data):
    return int((np.isnan(np.asarray(out, dtype=float)) & ~np.isnan(np.asarray(data, dtype=float))).sum())


_WITH_GAPS = np.array([[1.0, np.nan, 3.0], [2.0, 5.0, np.inf], [np.nan, 4.0, 1.0],
                       [-np.inf, 2.0, 2.0], [5.0, 1.0, 0.5]])


@pytest.mark.parametrize("make_obj,data,rate,holes", [
    # GM centres on the present values: missing cells and infinities are fine.
    (lambda: gapwright.MNAR(random_seed=0), _WITH_GAPS, 0.3, 5),
    (lambda: gapwright.MNAR(variance=0.1, random_seed=0), _WITH_GAPS, 0.3, 5),
    (lambda: gapwright.MAR(random_seed=0), _WITH_GAPS, 0.3, 5),
    (lambda: gapwright.MNAR(mean=1.0, random_seed=0), np.arange(15.0).reshape(5, 3), 0.4, 6),
    (lambda: gapwright.MNAR(mean=1.5, random_seed=0), np.arange(12.0).reshape(4, 3), 0.4, 5),
    # Data without cells comes back as it is.
    (lambda: gapwright.MAR(random_seed=0), np.empty((0, 3)), 0.5, 0),
    (lambda: gapwright.MAR(random_seed=0), np.empty((4, 0)), 0.5, 0),
    (lambda: gapwright.MNAR(random_seed=0), np.empty((0, 2)), 0.5, 0),
    (lambda: gapwright.MNAR(mode="max", random_seed=0), np.empty((3, 0)), 0.5, 0),
    (lambda: gapwright.MNAR(mode="block", random_seed=0), np.empty((3, 0)), 0.5, 0),
    (lambda: gapwright.MAR(max_missing_per_column=-1.0, random_seed=0), np.ones((3, 3)), -2.0, 0),
], ids=lambda v: "" if callable(v) or isinstance(v, np.ndarray) else repr(v))
def test_missing_values_and_empty_data_give_a_result(make_obj, data, rate, holes):
    obj = make_obj()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = obj(data, rate)
    assert isinstance(out, np.ndarray) and out.dtype == np.float64 and out.shape == data.shape
    assert _new_holes(out, data) == holes
    kept = ~np.isnan(out)
    assert np.array_equal(out[kept], data[kept])


def test_data_without_cells_keeps_its_kind():
    import pandas as pd
    assert gapwright.MNAR(mode="max", random_seed=0)(np.empty((0, 3), dtype=np.int64), 0.5).dtype == object
    frame = pd.DataFrame({"a": pd.Series([], dtype=float), "b": pd.Series([], dtype=object)})
    out = gapwright.MAR(random_seed=0)(frame, 0.5)
    assert isinstance(out, pd.DataFrame) and list(out.columns) == ["a", "b"] and len(out) == 0


def test_mar_with_defaults_goes_past_the_pass_limit_while_passes_remove_cells():
    # One target column takes one cell per pass: 560,000 passes for 0.8 x rows.
    data = np.random.default_rng(3).normal(size=(700_000, 2))
    for mode in ("gm", "max", "min"):
        out = gapwright.MAR(mode=mode, random_seed=1)(data, 0.4)
        assert _new_holes(out, data) == 560_000


def test_blob_shortfall_is_said():
    data = np.ones((12, 6))
    data[::2, :] = np.nan  # half the rows already missing: blobs reach into them
    blob = gapwright.MNAR(mode="blob", n_blobs=4, random_seed=5)
    seen = 0
    for _ in range(5):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = blob(data, 0.3)
        placed = _new_holes(out, data)
        target = int(np.ceil(0.3 * data.size))
        texts = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
        if placed < target:
            seen += 1
            assert texts == [f"Blobs placed {placed} of the {target} cells requested: blobs "
                             "overlapped or reached cells that were already missing"]
        else:
            assert texts == []
    assert seen > 0
    # A blob call that places every cell says nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = gapwright.MNAR(mode="blob", n_blobs=1, random_seed=0)(np.ones((50, 4)), 0.005)
    assert _new_holes(out, np.ones((50, 4))) == 1


# Calls found by a search over small tables and seeds that end exactly one
# cell short: the edge a shortfall check off by one would pass over.
@pytest.mark.parametrize("missing_rows, n_blobs, rate, seed", [
    (False, 2, 0.1, 19),  # a full table: the two blobs share one cell
    (True, 1, 0.2, 0),    # every other row missing: the blob takes one of those cells
])
def test_a_blob_call_one_cell_short_says_so(missing_rows, n_blobs, rate, seed):
    data = np.ones((6, 4))
    if missing_rows:
        data[::2] = np.nan
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = gapwright.MNAR(mode="blob", n_blobs=n_blobs, random_seed=seed)(data, rate)
    target = math.ceil(rate * data.size)
    placed = _new_holes(out, data)
    assert placed == target - 1, "the case no longer ends one cell short"
    # The warning's counts are the mask's.
    assert [str(w.message) for w in caught] == [
        f"Blobs placed {placed} of the {target} cells requested: blobs overlapped or reached "
        "cells that were already missing"]
    assert all(w.category is UserWarning for w in caught)


def test_repr_inside_a_warning_of_the_call_is_refused():
    mar = gapwright.MAR(mode="max", random_seed=0)
    seen = []

    def show(message, *args, **kwargs):
        try:
            seen.append(repr(mar))
        except RuntimeError as e:
            seen.append(str(e))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        mar(np.ones((10, 5)), 0.9)
    assert seen == ["Already mutably borrowed"]
    assert repr(mar) == "MAR[MAX]"


@pytest.mark.parametrize("mode,sign", [("max", 1), ("min", -1)])
def test_mnar_takes_the_extreme_values_of_each_column(mode, sign):
    data = np.random.default_rng(8).permuted(np.arange(200.0).reshape(25, 8), axis=0)
    out = gapwright.MNAR(mode=mode, random_seed=0)(data, 0.25)
    assert holes(out, data) == 50
    protected = []
    for c in range(8):
        gone = np.isnan(out[:, c])
        if gone.any():
            worst = (sign * data[gone, c]).min()
            # A kept value more extreme than a removed one can only be the one
            # protected cell of its row.
            protected += np.flatnonzero(~gone & (sign * data[:, c] > worst)).tolist()
    assert len(protected) == len(set(protected))


def test_mar_max_with_a_moving_driver_takes_tied_rows_in_row_order():
    # Three columns at K 0.8 and the capped rate: all three are targets, and
    # with no candidate left each is driven by column 0, which loses cells
    # to its own pair as the passes go. Under MAX a pass takes the largest
    # driver value left, the earliest row among equals. Column 0's pair
    # takes its rows in that order; the pairs it drives take the same row in
    # the same pass, for the rows where its value is gone are gone from
    # their targets too. Column 0 holds 500 values over 20,001 rows, each
    # about 40 times: the passes walk some 10,000 tied values.
    rows, seed = 20_001, 6
    rng = np.random.default_rng(26)
    data = np.column_stack([rng.integers(0, 500, rows), rng.standard_normal(rows),
                            rng.integers(0, 500, rows)]).astype(np.float64)
    rate = 0.8 - 0.8 / 3
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = gapwright.MAR(mode="max", random_seed=seed)(data, rate)
    # ceil(rate x cells) = 32,002 holes: 10,667 passes of all three pairs,
    # and a last one of the first pair alone; pair order is column order
    # shuffled.
    full, rest = divmod(math.ceil(rate * data.size), 3)
    assert (full, rest) == (10_667, 1)
    pairs = Stream(seed).shuffle(range(3))
    by_driver = np.lexsort((np.arange(rows), -data[:, 0]))
    for place, column in enumerate(pairs):
        expected = np.zeros(rows, dtype=bool)
        expected[by_driver[:full + (place < rest)]] = True
        assert np.array_equal(np.isnan(out[:, column]), expected), column
