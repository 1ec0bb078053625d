"""The float path works in the array it returns: that array must still be a
plain, independent result, and the layout of the input must not matter."""
import numpy as np
import pytest

import gapwright

CASES = [("MNAR", {"mode": "GM", "variance": 0.2}), ("MNAR", {"mode": "MAX"}),
         ("MNAR", {"mode": "BLOCK"}), ("MAR", {"mode": "MIN"}), ("MAR", {"mode": "GM"})]


@pytest.mark.parametrize("cls,kwargs", CASES)
def test_result_is_an_independent_array(cls, kwargs):
    x = np.random.default_rng(3).normal(size=(3000, 6))
    before = x.copy()
    make = getattr(gapwright, cls)
    first = make(random_seed=1, **kwargs)(x, 0.3)
    second = make(random_seed=1, **kwargs)(x, 0.3)
    np.testing.assert_array_equal(x, before)
    for out in (first, second):
        assert out.flags.owndata and out.flags.c_contiguous and out.flags.writeable
        assert out.dtype == np.float64 and out.shape == x.shape
        assert not np.shares_memory(out, x)
    assert not np.shares_memory(first, second)
    np.testing.assert_array_equal(first, second)
    kept = ~np.isnan(first)
    np.testing.assert_array_equal(first[kept], x[kept])
    assert np.isnan(first).any()


@pytest.mark.parametrize("cls,kwargs", CASES)
def test_layout_of_the_input_does_not_matter(cls, kwargs, tmp_path):
    x = np.random.default_rng(4).normal(size=(2000, 5))
    x[::7, 1] = np.nan
    make = getattr(gapwright, cls)
    want = make(random_seed=2, **kwargs)(x, 0.25)
    wide = np.zeros((2000, 10))
    wide[:, ::2] = x
    mapped = np.memmap(tmp_path / "x.dat", dtype=np.float64, mode="w+", shape=x.shape)
    mapped[:] = x
    # Row-major but one byte off the alignment of a double.
    raw = np.zeros(x.size * 8 + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.float64).reshape(x.shape)
    unaligned[:] = x
    assert not unaligned.flags.aligned
    for other in (np.asfortranarray(x), wide[:, ::2], np.ascontiguousarray(x[:, ::-1])[:, ::-1],
                  mapped, unaligned):
        before = np.array(other)
        got = make(random_seed=2, **kwargs)(other, 0.25)
        assert type(got) is np.ndarray
        assert np.array_equal(got, want, equal_nan=True)
        assert np.array_equal(other, before, equal_nan=True)


@pytest.mark.parametrize("cls,kwargs", [("MNAR", {"mode": "MAX"}), ("MNAR", {"mode": "BLOCK"}),
                                        ("MAR", {"mode": "GM"})])
def test_a_warning_handler_that_changes_the_input_does_not_reach_the_result(cls, kwargs):
    # The rate cap warns during the call; the result holds the values the
    # input had when the call began.
    import warnings
    x = np.random.default_rng(5).normal(size=(500, 4))
    before = x.copy()

    def overwrite(*args, **kw):
        x[:] = 7.0

    make = getattr(gapwright, cls)
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = overwrite
        got = make(random_seed=1, **kwargs)(x, 0.99)
    assert (x == 7.0).all()  # the handler ran
    kept = ~np.isnan(got)
    assert kept.any() and np.isnan(got).any()
    np.testing.assert_array_equal(got[kept], before[kept])
