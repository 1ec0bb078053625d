"""new_holes: the mask of a plain call's new holes, for every container the
generators return, by position and with removed texts counted."""
import numpy as np
import pandas as pd
import pytest

from gapkit import MCAR, new_holes
from gapwright import MAR, MNAR


def test_float_arrays():
    rng = np.random.default_rng(1)
    before = rng.normal(size=(40, 5))
    before[rng.random(before.shape) < 0.2] = np.nan
    after = MNAR(mode="max", random_seed=2)(before, 0.3)
    mask = new_holes(before, after)
    assert mask.dtype == bool and mask.shape == before.shape
    np.testing.assert_array_equal(mask, np.isnan(after) & ~np.isnan(before))
    assert mask.sum() == np.ceil(0.3 * before.size)


def test_a_removed_text_counts_and_a_missing_text_is_not_new():
    before = np.array([["a", 1.0], ["nan", 2.0], ["b", None], ["c", 4.0]], dtype=object)
    after = before.copy()
    after[0, 0] = "NaN"      # a removed text, as a call returns it
    after[1, 0] = "NaN"      # missing before ("nan" in a text column) and after
    after[3, 1] = np.nan
    expected = np.array([[True, False], [False, False], [False, False], [False, True]])
    np.testing.assert_array_equal(new_holes(before, after), expected)
    # Through a real call: the mask agrees with reading "NaN" texts as missing.
    out = MCAR(random_seed=3)(before, 0.5)
    assert new_holes(before, out).sum() == 4
    np.testing.assert_array_equal(new_holes(before, out),
                                  (pd.isna(out) | (out == "NaN")) & ~pd.isna(before) &
                                  (before != "nan"))


def test_a_removed_text_in_a_frame_counts():
    before = pd.DataFrame({"n": [1.0, 2.0, np.nan], "t": ["a", "b", "c"]}, index=[7, 8, 9])
    # Every present cell goes: ceil(0.8 * 6) = 5 of the 5.
    after = MCAR(random_seed=1)(before, 0.8)
    assert after["t"].tolist() == [None, None, None]  # a removed text, as a frame returns it
    mask = new_holes(before, after)
    assert mask.index.equals(before.index) and mask.columns.equals(before.columns)
    np.testing.assert_array_equal(mask.to_numpy(), before.notna().to_numpy())
    # One text set to None by hand, the other cells as they were.
    after = before.copy()
    after.loc[8, "t"] = None
    np.testing.assert_array_equal(new_holes(before, after).to_numpy(),
                                  [[False, False], [False, True], [False, False]])


def test_frames_compare_by_position_and_keep_the_callers_index():
    frame = pd.DataFrame({0: [1.0, np.nan, 3.0, 4.0, 5.0, 6.0], 1: list("xyzxyz")},
                         index=[10, 11, 12, 13, 14, 15])
    out = MAR(mode="max", random_seed=1)(frame, 0.25)
    # What aligning by label gives: another index and text labels, so no holes.
    assert not (out.isna() & ~frame.isna()).to_numpy().any()
    mask = new_holes(frame, out)
    assert mask.index.equals(frame.index) and mask.columns.equals(frame.columns)
    np.testing.assert_array_equal(mask.to_numpy(),
                                  out.isna().to_numpy() & ~frame.isna().to_numpy())
    assert mask.to_numpy().sum() == 3
    # An array before gives an array, whatever after is.
    array_mask = new_holes(frame.to_numpy(), out)
    assert isinstance(array_mask, np.ndarray)
    np.testing.assert_array_equal(array_mask, mask.to_numpy())


@pytest.mark.parametrize(("after", "text"), [
    (np.ones((3, 2)), "before and after must have the same shape, got (2, 3) and (3, 2)"),
    (np.ones((2, 4)), "before and after must have the same shape, got (2, 3) and (2, 4)"),
])
def test_shapes_must_agree(after, text):
    with pytest.raises(ValueError) as e:
        new_holes(np.ones((2, 3)), after)
    assert str(e.value) == text


def test_what_the_readers_refuse():
    with pytest.raises(TypeError, match="Unsupported type: 'list'"):
        new_holes([[1.0]], np.ones((1, 1)))
    with pytest.raises(ValueError, match="data must be two-dimensional"):
        new_holes(np.ones((1, 1)), np.ones(1))
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'after'"):
        new_holes(np.ones((1, 1)))
