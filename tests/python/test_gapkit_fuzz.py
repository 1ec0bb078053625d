"""punch over drawn generators, seeds, shapes, containers and rates: without
columns it is the plain call of a twin object (holes, warnings, errors and
the stream's advance), its mask the new holes of the result and its report's
counts those of the mask; with columns the others keep every cell.
GAPWRIGHT_FUZZ_SCALE multiplies the examples, as for test_fuzz_*.py."""
import math
import os
import warnings

import numpy as np
import pandas as pd
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from gapkit import MCAR, punch
from gapwright import MAR, MNAR

SCALE = int(os.environ.get("GAPWRIGHT_FUZZ_SCALE", "1"))
FUZZ = settings(max_examples=150 * SCALE, deadline=None,
                suppress_health_check=[HealthCheck.too_slow])

MAKERS = [
    lambda s: MCAR(random_seed=s),
    lambda s: MAR(mode="gm", random_seed=s),
    lambda s: MAR(mode="max", random_seed=s),
    lambda s: MAR(mode="min", max_missing_per_column=0.4, random_seed=s),
    lambda s: MNAR(mode="gm", mean=0.7, variance=0.1, random_seed=s),
    lambda s: MNAR(mode="max", random_seed=s),
    lambda s: MNAR(mode="min", max_missing_per_column=0.95, random_seed=s),
    lambda s: MNAR(mode="block", block_size=(0.4, 0.3), random_seed=s),
    lambda s: MNAR(mode="blob", n_blobs=2, random_seed=s),
]
KINDS = ["float", "object", "frame"]
RATES = st.sampled_from([float("nan"), -0.2, 0.0, 0.5, 1.0, 1.5]) | st.floats(0.001, 0.999)


def make_data(kind, rows, cols, holes, seed):
    """A table of drawn numbers (a tenth of them repeated, for ties) with a
    share of holes; the object array and the frame hold texts in column 1."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(size=(rows, cols)) @ rng.normal(size=(cols, cols)), 1)
    x[rng.random(x.shape) < holes] = np.nan
    if kind == "float":
        return x
    data = x.astype(object)
    if cols > 1:
        data[:, 1] = rng.choice(np.array(["p", "q", "r", None], dtype=object), rows)
    if kind == "object":
        return data
    # Integer labels and a row index of the caller's, to come back as they are.
    return pd.DataFrame(data, columns=[10 * c for c in range(cols)],
                        index=pd.RangeIndex(100, 100 + 3 * rows, 3)).infer_objects()


def missing(out):
    if isinstance(out, pd.DataFrame):
        return out.isna().to_numpy(dtype=bool)  # bool without columns too
    if out.dtype == object:
        return pd.isna(out) | (out == "NaN")
    return np.isnan(out)


def warned(call):
    """The call's value or exception, and the texts it warned."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            out = call()
        except (ValueError, RuntimeError) as e:
            out = e
    return out, [str(w.message) for w in caught]


def assert_same_result(got, plain, data):
    if isinstance(data, pd.DataFrame):
        assert got.columns is data.columns and got.index is data.index
        plain.columns, plain.index = data.columns, data.index
        pd.testing.assert_frame_equal(got, plain)
    else:
        assert got.dtype == plain.dtype
        np.testing.assert_array_equal(got.astype(str), plain.astype(str))


def assert_mask_and_counts(got, data):
    if isinstance(data, pd.DataFrame):
        assert got.mask.index.equals(data.index) and got.mask.columns.equals(data.columns)
        assert (got.mask.dtypes == bool).all()
        mask = got.mask.to_numpy(dtype=bool)
    else:
        mask = got.mask
        assert mask.dtype == bool
    assert mask.shape == data.shape
    np.testing.assert_array_equal(mask, missing(got.data) & ~missing(data))
    keys = list(data.columns) if isinstance(data, pd.DataFrame) else range(data.shape[1])
    assert got.report.placed == mask.sum()
    assert got.report.holes_per_column == dict(zip(keys, mask.sum(axis=0).tolist()))
    return mask


@FUZZ
@given(st.sampled_from(range(len(MAKERS))), st.integers(0, 2**64 - 1), st.sampled_from(KINDS),
       st.integers(0, 25), st.integers(0, 6), st.sampled_from([0.0, 0.1, 0.4]), RATES)
def test_punch_is_the_plain_call_of_a_twin(maker, seed, kind, rows, cols, holes, rate):
    make = MAKERS[maker]
    data = make_data(kind, rows, cols, holes, seed)
    obj, twin = make(seed), make(seed)
    got, got_warned = warned(lambda: punch(obj, data, rate))
    plain, plain_warned = warned(lambda: twin(data, rate))
    assert got_warned == plain_warned
    if isinstance(plain, Exception):
        assert (type(got), str(got)) == (type(plain), str(plain))
    else:
        assert_same_result(got.data, plain, data)
        mask = assert_mask_and_counts(got, data)
        report = got.report
        assert report.warnings == got_warned
        assert report.requested == (math.ceil(report.rate * data.size) if report.rate > 0 else 0)
        if maker < 7:  # all but blocks and blobs place all they owe
            assert report.placed == report.requested
        if not isinstance(obj, MAR):
            assert report.drivers == []
        elif mask.any():
            assert report.drivers
    # Both streams moved on alike.
    after, after_twin = warned(lambda: obj(data, 0.3))[0], warned(lambda: twin(data, 0.3))[0]
    if isinstance(after_twin, Exception):
        assert (type(after), str(after)) == (type(after_twin), str(after_twin))
    else:
        np.testing.assert_array_equal(missing(after), missing(after_twin))


@FUZZ
@given(st.sampled_from(range(len(MAKERS))), st.integers(0, 2**64 - 1), st.sampled_from(KINDS),
       st.integers(1, 25), st.integers(1, 6), st.sampled_from([0.0, 0.2]), st.floats(0.01, 1.0),
       st.data())
def test_columns_keep_the_others_whole(maker, seed, kind, rows, cols, holes, rate, draw):
    data = make_data(kind, rows, cols, holes, seed)
    positions = draw.draw(st.permutations(range(cols)).flatmap(
        lambda p: st.integers(0, cols).map(lambda k: p[:k])))
    columns = [data.columns[p] for p in positions] if kind == "frame" else positions
    got, _ = warned(lambda: punch(MAKERS[maker](seed), data, rate, columns=columns))
    if isinstance(got, Exception):  # fewer cells than owed, as for a plain call
        assert isinstance(got, RuntimeError)
        return
    mask = assert_mask_and_counts(got, data)
    others = [c for c in range(cols) if c not in positions]
    assert not mask[:, others].any()
    np.testing.assert_array_equal(missing(got.data)[:, others], missing(data)[:, others])
    if rate > 0 and positions:
        assert got.report.requested == math.ceil(got.report.rate * (rows * len(positions)))
    position = {label: p for p, label in enumerate(data.columns)} if kind == "frame" else None
    for target, driver, correlation in got.report.drivers:
        t = position[target] if position else target
        assert t in positions
        # With no candidate correlated above zero, column 0 drives, even itself.
        assert (position[driver] if position else driver) != t or math.isnan(correlation)
