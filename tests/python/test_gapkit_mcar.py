"""MCAR: an exact count of holes drawn uniformly among the present cells, the
same from a seed in any process and with any number of threads; copies and
pickles go on with the stream."""
import copy
import math
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import gapkit
from gapkit import MCAR
from stream_reference import MASK64, Stream

TOO_FEW = "{} cells were requested but only {} could be removed: no more can be removed from this data"


def reference_holes(stream, present, rate):
    """The rule, plainly: number the cells row by row; T = ceil(rate * cells).
    With P present cells, draw T distinct present cells if 2T <= P, else the
    P - T present cells that stay. A draw is uniform below the cell count:
    a 64-bit word times the count, its high half, drawn again while the low
    half is below 2^64 mod count; a draw that names a missing or an already
    drawn cell is drawn again."""
    flat = present.ravel()
    cells, p = flat.size, int(flat.sum())
    t = math.ceil(rate * cells) if rate > 0 else 0
    if t == 0:
        return np.zeros_like(present)
    assert t <= p
    draw_holes = 2 * t <= p
    threshold = (2**64 - cells) % cells
    drawn = set()
    while len(drawn) < (t if draw_holes else p - t):
        m = stream.next_double_word() * cells
        while m & MASK64 < threshold:
            m = stream.next_double_word() * cells
        i = m >> 64
        if flat[i]:
            drawn.add(i)
    holes = np.array([flat[i] and ((i in drawn) == draw_holes) for i in range(cells)])
    return holes.reshape(present.shape)


def missing(out):
    if isinstance(out, pd.DataFrame):
        return out.isna().to_numpy()
    if out.dtype == object:
        return pd.isna(out) | (out == "NaN")
    return np.isnan(out)


def tables():
    rng = np.random.default_rng(4)
    x = rng.normal(size=(13, 5))
    x[rng.random(x.shape) < 0.2] = np.nan
    ints = rng.integers(0, 9, size=(7, 3))
    texts = np.array([["a", 1.5], ["b", None], [None, 2.5], ["c", 3.0]], dtype=object)
    frame = pd.DataFrame({"n": x[:8, 0], "t": list("pq") * 3 + [None, "r"], "i": range(8)},
                         index=list("ABCDEFGH"))
    return {"float": x, "ints": ints, "texts": texts, "frame": frame}


@pytest.mark.parametrize("kind", list(tables()))
@pytest.mark.parametrize("seed", [0, 1, 2**64 - 1])
def test_holes_follow_the_rule_call_after_call(kind, seed):
    data = tables()[kind]
    present = ~missing(data)
    obj, stream = MCAR(random_seed=seed), Stream(seed)
    for rate in (0.3, 0.05, 0.6, 0.45):  # 0.6: more than half the present cells
        out = obj(data, rate)
        assert type(out) is type(data)
        expected = reference_holes(stream, present, rate)
        np.testing.assert_array_equal(missing(out) & present, expected)
        np.testing.assert_array_equal(missing(out) & ~present, ~present)


@pytest.mark.parametrize("shape", [(1, 1), (3, 7), (100, 3), (0, 4), (4, 0)])
@pytest.mark.parametrize("rate", [1e-9, 0.1, 0.5, 0.5000001, 0.99, 1.0])
def test_exactly_the_count(shape, rate):
    x = np.arange(float(shape[0] * shape[1])).reshape(shape)
    out = MCAR(random_seed=3)(x, rate)
    assert out.dtype == np.float64 and out.shape == shape
    assert np.isnan(out).sum() == math.ceil(rate * x.size)
    np.testing.assert_array_equal(out[~np.isnan(out)], x[~np.isnan(out)])


@pytest.mark.parametrize("rate", [0.0, -0.5, float("nan"), float("-inf")])
def test_no_rate_no_holes_and_no_draws(rate):
    x = np.arange(12.0).reshape(4, 3)
    obj = MCAR(random_seed=8)
    np.testing.assert_array_equal(obj(x, rate), x)
    np.testing.assert_array_equal(obj(x, 0.5), MCAR(random_seed=8)(x, 0.5))


@pytest.mark.parametrize(("rate", "error", "text"), [
    (1.5, ValueError, "missing_rate must be at most 1, got 1.5"),
    (float("inf"), ValueError, "missing_rate must be at most 1, got inf"),
    (0.5, RuntimeError, TOO_FEW.format(6, 4)),  # 4 of 12 cells present
    ("x", TypeError, "must be real number, not str"),
])
def test_errors_leave_the_stream_where_it_was(rate, error, text):
    x = np.full((4, 3), np.nan)
    x[0] = [1.0, 2.0, 3.0]
    x[3, 1] = 4.0
    obj = MCAR(random_seed=2)
    with pytest.raises(error) as e:
        obj(x, rate)
    assert str(e.value) == text
    np.testing.assert_array_equal(missing(obj(x, 0.25)), missing(MCAR(random_seed=2)(x, 0.25)))


def test_unseeded_objects_differ():
    x = np.zeros((50, 20))
    outs = [missing(MCAR()(x, 0.3)) for _ in range(3)]
    assert not np.array_equal(outs[0], outs[1]) and not np.array_equal(outs[1], outs[2])


# --- uniform ------------------------------------------------------------------

SHAPE, DRAWN, SEEDS = (6, 4), 6, 3000
# The 0.999 quantile of chi-square with 23 degrees of freedom.
CRITICAL_23 = 49.728


def chi_square(counts, trials):
    """Pearson's statistic of the hole counts per cell, scaled for drawing
    without replacement: each trial's indicators have variance p(1 - p) and
    covariance -p(1 - p)/(N - 1), so the plain statistic is (1 - p) N/(N - 1)
    times chi-square with N - 1 degrees of freedom."""
    n = counts.size
    p = DRAWN / n
    expected = trials * p
    plain = ((counts - expected) ** 2 / expected).sum()
    return plain / ((1 - p) * n / (n - 1))


def early_rows_sampler(seed):
    """Biased on purpose: the first row is a fifth more likely to lose a cell."""
    rng = np.random.default_rng(seed)
    weights = np.ones(SHAPE)
    weights[0] = 1.2
    flat = rng.choice(weights.size, size=DRAWN, replace=False, p=(weights / weights.sum()).ravel())
    holes = np.zeros(weights.size, dtype=bool)
    holes[flat] = True
    return holes.reshape(SHAPE)


def mcar_sampler(seed):
    return np.isnan(MCAR(random_seed=seed)(np.ones(SHAPE), DRAWN / (SHAPE[0] * SHAPE[1])))


def counts_over_seeds(sampler):
    return sum(sampler(seed).astype(np.int64) for seed in range(SEEDS))


def test_every_cell_is_as_likely_to_go():
    assert chi_square(counts_over_seeds(mcar_sampler), SEEDS) < CRITICAL_23


def test_the_uniformity_check_sees_a_planted_bias():
    assert chi_square(counts_over_seeds(early_rows_sampler), SEEDS) > CRITICAL_23


# --- copies and pickles ----------------------------------------------------


def test_copies_and_pickles_go_on_with_the_stream():
    x = np.arange(600.0).reshape(30, 20)
    original = MCAR(random_seed=11)
    original(x, 0.2)  # the copies start past the first call
    copies = [copy.copy(original), copy.deepcopy(original), copy.deepcopy([original])[0]]
    copies += [pickle.loads(pickle.dumps(original, protocol=p))
               for p in range(pickle.HIGHEST_PROTOCOL + 1)]
    twin = MCAR(random_seed=11)
    twin(x, 0.2)
    expected = [missing(twin(x, 0.3)), missing(twin(x, 0.1))]
    for c in copies:
        assert type(c) is MCAR and c is not original
        np.testing.assert_array_equal(missing(c(x, 0.3)), expected[0])
        np.testing.assert_array_equal(missing(c(x, 0.1)), expected[1])
    # Each copy has a stream of its own: the original has not moved.
    np.testing.assert_array_equal(missing(original(x, 0.3)), expected[0])


def test_scikit_learn_clone_takes_the_object_as_it_is():
    from sklearn.base import clone
    from sklearn.preprocessing import FunctionTransformer

    x = np.arange(60.0).reshape(12, 5)
    obj = MCAR(random_seed=4)
    obj(x, 0.5)
    step = FunctionTransformer(lambda data, gen: gen(data, 0.2), kw_args={"gen": obj})
    cloned = clone(step)
    assert cloned.kw_args["gen"] is not obj
    np.testing.assert_array_equal(missing(cloned.fit_transform(x)), missing(obj(x, 0.2)))


@pytest.mark.parametrize(("state", "error"), [
    (b"", ValueError), (b"\x01" + bytes(39), ValueError), (b"\x02" + bytes(40), ValueError),
    (bytearray(41), TypeError), (None, TypeError)])
def test_a_state_that_is_none(state, error):
    obj = MCAR(random_seed=1)
    with pytest.raises(error):
        obj.__setstate__(state)
    np.testing.assert_array_equal(missing(obj(np.ones((5, 5)), 0.4)),
                                  missing(MCAR(random_seed=1)(np.ones((5, 5)), 0.4)))


# --- the same holes in every process, for any number of threads ----------------

FINGERPRINT = textwrap.dedent("""
    import hashlib, os, sys
    import numpy as np, pandas as pd
    if sys.argv[1] == "one":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    from gapkit import MCAR
    x = np.random.default_rng(0).normal(size=(2000, 300))
    x[::7, 3] = np.nan
    frame = pd.DataFrame(x[:500, :6]).assign(t=["a", "b"] * 250)
    obj = MCAR(random_seed=2024)
    digest = hashlib.sha256()
    for rate in (0.2, 0.7):
        digest.update(np.isnan(obj(x, rate)).tobytes())
    digest.update(obj(frame, 0.3).isna().to_numpy().tobytes())
    print(digest.hexdigest())
""")


def fingerprint_in_child(threads):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", FINGERPRINT, threads], env=env, check=True,
                          capture_output=True, text=True, timeout=120)
    return done.stdout.strip()


@pytest.mark.processes
def test_the_same_holes_in_other_processes_and_for_any_thread_count():
    namespace = {}
    exec(FINGERPRINT.replace("print(digest.hexdigest())", "result = digest.hexdigest()")
         .replace('if sys.argv[1] == "one":', "if False:"), namespace)
    assert fingerprint_in_child("one") == fingerprint_in_child("all") == namespace["result"]


# --- one object, one call at a time -------------------------------------------


class Reenters:
    def __init__(self, obj):
        self.obj, self.seen = obj, None

    def __float__(self):
        try:
            self.obj(np.ones((2, 2)), 0.5)
        except RuntimeError as e:
            self.seen = str(e)
        return 1.0


def test_a_use_inside_its_own_call_is_refused():
    obj = MCAR(random_seed=5)
    cell = Reenters(obj)
    data = np.array([[cell, 2.0], [3.0, 4.0]], dtype=object)
    out = obj(data, 0.5)
    assert cell.seen == "Already borrowed"
    plain = np.array([[1.0, 2.0], [3.0, 4.0]])
    np.testing.assert_array_equal(missing(out), missing(MCAR(random_seed=5)(plain, 0.5)))


def test_module_surface():
    assert gapkit.__all__ == ["MCAR", "punch", "new_holes", "Punched", "Report"]
    assert {n for n in vars(gapkit) if not n.startswith("__")} == set(gapkit.__all__)
    assert gapkit.__version__ == __import__("gapwright").__version__
    assert MCAR.__module__ == "gapkit" and repr(MCAR(random_seed=1)) == "MCAR"
    assert MCAR.__text_signature__ == "(random_seed=None)"
    assert gapkit.__spec__.origin == __import__("gapwright").__file__
    for cls in (gapkit.Punched, gapkit.Report):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError):
        type("Sub", (MCAR,), {})
