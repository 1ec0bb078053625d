"""MAR on tables that already miss cells, as real tables do: the holes go
where the count can be met, follow the most correlated other column, and a
call that cannot be met says why."""
import math
import warnings

import numpy as np
import pytest
from sklearn import datasets

import gapwright

MAR_MODES = ["GM", "MAX", "MIN"]
LIMIT = ("After 500000 iterations the desired amount of missing_rate has not been reached "
         "stopping now!")


def missing_share(data, share, seed):
    x = np.array(data, dtype=float)
    x[np.random.default_rng(seed).random(x.shape) < share] = np.nan
    return x


def capped_count(rate, rows, cols, k=0.8):
    top = k - k / cols
    return math.ceil(min(rate, top) * float(rows * cols))


@pytest.mark.parametrize("load", [datasets.load_wine, datasets.load_diabetes,
                                  datasets.load_breast_cancer], ids=["wine", "diabetes", "cancer"])
@pytest.mark.parametrize("already", [0.2, 0.5])
def test_exact_count_wherever_the_columns_can_hold_it(load, already):
    # Wherever the columns other than the fullest one hold T present cells,
    # the call places exactly T; otherwise it ends at the limit, with a note.
    base = load().data
    outcomes = set()
    for seed in range(4):
        x = missing_share(base, already, seed)
        rows, cols = x.shape
        present = (~np.isnan(x)).sum(axis=0)
        for mode in MAR_MODES:
            for rate in (0.1, 0.3, 0.45):
                t = capped_count(rate, rows, cols)
                mar = gapwright.MAR(mode=mode, random_seed=seed)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    try:
                        out = mar(x, rate)
                    except RuntimeError as e:
                        assert str(e) == LIMIT
                        assert present.sum() - present.max() < t, (mode, rate, seed)
                        assert "use a lower missing_rate" in e.__notes__[0]
                        outcomes.add("limit")
                        continue
                new = np.isnan(out) & ~np.isnan(x)
                assert new.sum() == t, (mode, rate, seed)
                assert np.isnan(out).sum() == np.isnan(x).sum() + t
                outcomes.add("ok")
    assert "ok" in outcomes


def test_the_note_names_the_targets_their_cells_and_the_count():
    # Three columns, K = 1: two targets of 10 cells each and T = 21.
    data = np.random.default_rng(1).normal(size=(10, 3))
    mar = gapwright.MAR(mode="min", max_missing_per_column=1, random_seed=0)
    with pytest.warns(UserWarning):
        with pytest.raises(RuntimeError) as e:
            mar(data, 0.9)
    assert str(e.value) == LIMIT
    assert e.value.__notes__ == [
        "The 2 target columns MAR chose held 20 present cells, fewer than the 21 requested "
        "(a missing cell cannot be removed again, and one column at least stays whole to "
        "drive the others): use a lower missing_rate."]


@pytest.mark.parametrize("seed", range(6))
def test_holes_follow_the_correlated_column_although_every_column_misses_cells(seed):
    # Column 0 and column 1 move together (and 2 with 3); every column misses
    # a few cells. Under MAX each target loses the cells of the rows whose
    # driver values are largest: its own partner, not column 0 by default.
    rng = np.random.default_rng(seed)
    a, b = rng.normal(size=400), rng.normal(size=400)
    x = np.column_stack([a, a * 2 + rng.normal(scale=0.05, size=400),
                         b, -b + rng.normal(scale=0.05, size=400)])
    x[rng.random(x.shape) < 0.05] = np.nan
    out = gapwright.MAR(mode="max", random_seed=seed)(x, 0.2)
    partner = {0: 1, 1: 0, 2: 3, 3: 2}
    new = np.isnan(out) & ~np.isnan(x)
    targets = [c for c in range(4) if new[:, c].any()]
    assert targets
    for t in targets:
        d = partner[t]
        removed = x[new[:, t], d]
        kept = x[~np.isnan(out[:, t]), d]
        removed, kept = removed[~np.isnan(removed)], kept[~np.isnan(kept)]
        # Every removed driver value beats every kept one.
        assert removed.min() >= kept.max(), (t, d)


def target_column(seed):
    """The one target of a two-column MAR call with K = 1: the shuffle alone
    decides it, whatever the data."""
    probe = np.column_stack([np.arange(8.0), np.arange(8.0) * 3])
    out = gapwright.MAR(mode="max", max_missing_per_column=1, random_seed=seed)(probe, 0.05)
    return int(np.flatnonzero(np.isnan(out).any(axis=0))[0])


@pytest.mark.parametrize("mode", MAR_MODES)
def test_rows_whose_driver_value_is_missing_go_last(mode):
    # One target, driven by the other column, which misses rows 1 and 3: the
    # six rows with a driver value lose their target cells first.
    driver = np.array([4.0, np.nan, 9.0, np.nan, 1.0, 6.0, 12.0, 8.0])  # correlated with the target
    for seed in range(4):
        t = target_column(seed)
        x = np.empty((8, 2))
        x[:, t], x[:, 1 - t] = np.arange(8.0) + 0.5, driver
        out = gapwright.MAR(mode=mode, max_missing_per_column=1, random_seed=seed)(x, 5.5 / 16)
        lost = np.isnan(out[:, t])
        assert lost.sum() == 6
        assert not lost[[1, 3]].any(), (mode, seed)
        assert not np.isnan(out[:, 1 - t][[0, 2, 4, 5, 6, 7]]).any()
