"""Generator arguments of every kind and size: construction fails exactly
where converting the arguments fails; every call ends in a result with the
promised holes or in one of the known errors; the caller's data is never
changed, equal objects behave equally, and every object stays usable."""
import math
import operator
import os
import re
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from environment import SANITIZED, memory_and_swap_bytes
from gapwright import MAR, MNAR

# Raise by hand for a longer search, e.g. GAPWRIGHT_FUZZ_SCALE=20.
SCALE = int(os.environ.get("GAPWRIGHT_FUZZ_SCALE", "1"))
# The sanitizer's allocator aborts on sizes it cannot map instead of refusing them.
HUGE_BLOBS = [] if SANITIZED else [2**40, 2**64 - 1]
FUZZ = settings(max_examples=150 * SCALE, deadline=None,
                suppress_health_check=[HealthCheck.too_slow])
MNAR_PARAMS = ("mean", "variance", "block_size", "n_blobs", "max_missing_per_column", "mode",
               "random_seed")
MAR_PARAMS = ("mean", "variance", "max_missing_per_column", "mode", "random_seed")
MODES = ("GM", "MAX", "MIN", "BLOCK", "BLOB")


class Refused(Exception):
    pass


class Converts:
    """An argument that converts through __float__ or __index__ only."""

    def __init__(self, value, how):
        self.value, self.how = value, how

    def __float__(self):
        if self.how != "float":
            raise AttributeError("no float")  # not a conversion failure: passed on
        if isinstance(self.value, type):
            raise self.value("float")
        return self.value

    def __index__(self):
        if self.how != "index":
            raise TypeError("no index")
        if isinstance(self.value, type):
            raise self.value("index")
        return self.value

    def __repr__(self):
        return f"Converts({self.value!r}, {self.how!r})"


special_floats = st.sampled_from([math.nan, -math.nan, math.inf, -math.inf, -0.0, 0.0, 1.0,
                                  1e308, -1e308, 5e-324, 0.5, 1.5, -0.5])
numbers = st.one_of(
    special_floats, st.floats(), st.integers(-(2**70), 2**70),
    st.sampled_from([10**400, True, np.float32(0.25), np.int64(-3), np.float64("nan")]),
)
odd_numbers = st.one_of(
    st.sampled_from(["0.5", b"1", None, [0.5], (0.5,), 1j, object()]),
    st.builds(Converts, st.one_of(special_floats, st.sampled_from([Refused, TypeError, "x"])),
              st.just("float")),
    st.builds(Converts, st.one_of(st.integers(-5, 2**65), st.sampled_from([Refused, 1.5])),
              st.just("index")),
)
any_float = st.one_of(numbers, numbers, odd_numbers)
counts = st.one_of(
    st.sampled_from([0, 1, 2, 3, 7, 100, 2**40, 2**63, 2**64 - 1, -1, 2**64, 2**70]),
    st.sampled_from([True, 2.0, "3", None, np.uint64(2**64 - 1), np.int8(-1)]),
    st.builds(Converts, st.sampled_from([0, 5, -1, 2**64, Refused]), st.just("index")),
)
pairs = st.one_of(
    st.tuples(any_float, any_float),
    st.sampled_from([(0.2,), (), (1, 2, 3), [0.2, 0.3], "ab", None, (None, None)]),
)
modes = st.one_of(st.sampled_from(MODES), st.sampled_from(["gm", "Max", "bLoB", "median", "",
                                                           "g\ud800", None, 5, b"GM"]))


# --- the conversions as the interpreter makes them ------------------------------

def to_float(x):
    if isinstance(x, (str, bytes, bytearray)) or x is None:
        raise TypeError("not a number")
    return float(x)


def to_index(x, bits=64):
    value = operator.index(x)
    if not 0 <= value < 2**bits:
        raise OverflowError("out of range")
    return value


def convert(name, x):
    """The converted value, or the exception the conversion raises."""
    if name in ("mean", "variance", "max_missing_per_column"):
        if name == "max_missing_per_column" and x is None:
            raise TypeError("None")
        return to_float(x)
    if name in ("random_seed", "n_blobs"):
        return to_index(x)
    if name == "mode":
        if not isinstance(x, str):
            raise TypeError("not a str")
        x.encode("utf-8")
        return x
    if name == "block_size":
        if not isinstance(x, tuple):
            raise TypeError("not a tuple")
        if len(x) != 2:
            raise ValueError("length")
        return to_float(x[0]), to_float(x[1])
    raise AssertionError(name)


def expected_construction(cls, kwargs):
    """None when construction must succeed, else (exception type, note)."""
    names = MNAR_PARAMS if cls is MNAR else MAR_PARAMS
    converted = {}
    for name in names:
        if name not in kwargs:
            continue
        value = kwargs[name]
        if value is None and name not in ("mode", "max_missing_per_column"):
            continue
        try:
            converted[name] = convert(name, value)
        except Exception as exc:  # noqa: BLE001 - the model mirrors the interpreter
            return type(exc), name
    mode = converted.get("mode", "GM").upper()
    if mode not in MODES:
        return ValueError, None
    if cls is MAR and mode in ("BLOCK", "BLOB"):
        return ValueError, None
    return None


@st.composite
def arguments(draw, cls):
    names = MNAR_PARAMS if cls is MNAR else MAR_PARAMS
    source = {"mean": any_float, "variance": any_float, "block_size": pairs, "n_blobs": counts,
              "max_missing_per_column": any_float, "mode": modes,
              "random_seed": st.one_of(counts, st.sampled_from([0, 2**64 - 1]))}
    chosen = draw(st.lists(st.sampled_from(names), unique=True, max_size=len(names)))
    kwargs = {name: draw(source[name]) for name in chosen}
    # Keep blob plans small enough to run: a huge count only where it fails early.
    if isinstance(kwargs.get("n_blobs"), int) and 100 < kwargs["n_blobs"] < 2**40:
        kwargs["n_blobs"] = 100
    return kwargs


def build(cls, kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return cls(**kwargs)


@FUZZ
@given(st.sampled_from([MAR, MNAR]).flatmap(lambda c: st.tuples(st.just(c), arguments(c))))
def test_construction_fails_exactly_where_a_conversion_fails(case):
    cls, kwargs = case
    expected = expected_construction(cls, kwargs)
    if expected is None:
        obj = build(cls, kwargs)
        assert repr(obj).startswith(cls.__name__ + "[")
        return
    error, note = expected
    with pytest.raises(Exception) as excinfo:
        build(cls, kwargs)
    exc = excinfo.value
    if note is None:
        assert type(exc) is ValueError
    else:
        # The conversion's own exception (a subclass where the interpreter
        # raises one), with the note naming the parameter.
        assert type(exc) is error, repr(exc)
        assert getattr(exc, "__notes__", []) == [f"while processing '{note}'"]


# --- calls ----------------------------------------------------------------------

def target_count(rate, k, rows, cols):
    """(cells to remove, warned) as the rate cap works them out."""
    cap = k - k / cols
    warned = rate > cap
    if warned:
        rate = cap
    wanted = rate * (rows * cols)
    if math.isnan(wanted) or wanted <= 0:
        return 0, warned
    if math.isinf(wanted):
        return 2**64 - 1, warned
    return min(math.ceil(wanted), 2**64 - 1), warned


def allowed_failure(exc):
    """The ends a call may come to once its arguments converted."""
    if isinstance(exc, RuntimeError):
        text = str(exc)
        assert "Already" not in text, text
        return "iterations" in text or "could be removed" in text
    return isinstance(exc, MemoryError)


def run(obj, data, rate):
    """(outcome, warnings) of one call; outcome is the result or the exception."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            return obj(data, rate), [str(w.message) for w in seen]
        except BaseException as exc:  # noqa: B036 - InternalFailure is no Exception
            return exc, [str(w.message) for w in seen]


def same_outcome(a, b):
    if isinstance(a, BaseException) or isinstance(b, BaseException):
        return type(a) is type(b) and a.args == b.args
    return a.tobytes() == b.tobytes()


def make_array(rows, cols, seed, ties):
    values = np.random.default_rng(seed).standard_normal((rows, cols)) * 100
    return np.round(values) if ties else values


data_arrays = st.builds(make_array, st.integers(1, 8), st.integers(1, 5), st.integers(0, 2**32),
                        st.booleans())
rates = st.one_of(special_floats, st.floats(-2, 2), st.sampled_from([1e300, -1e300, 0.1, 0.3]))
factors = st.one_of(st.just(0.8), special_floats, st.floats(-3, 3))


@settings(max_examples=250 * SCALE, deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(st.sampled_from([MAR, MNAR]), st.sampled_from(MODES), st.data())
def test_calls_end_with_the_promised_holes_or_a_known_error(cls, mode, data):
    if cls is MAR and mode in ("BLOCK", "BLOB"):
        mode = "GM"
    kwargs = {"mode": mode, "max_missing_per_column": data.draw(factors),
              "random_seed": data.draw(st.sampled_from([0, 1, 2**63, 2**64 - 1]))}
    if mode == "GM":
        kwargs["mean"], kwargs["variance"] = data.draw(numbers), data.draw(numbers)
    if mode == "BLOCK":
        kwargs["block_size"] = data.draw(st.tuples(numbers, numbers))
    if mode == "BLOB":
        kwargs["n_blobs"] = data.draw(st.sampled_from([0, 1, 2, 3, 9] + HUGE_BLOBS))
    if expected_construction(cls, kwargs) is not None:
        event("arguments refused")
        return
    x = data.draw(data_arrays)
    rate = data.draw(rates)
    kept = x.copy()
    obj, twin = build(cls, kwargs), build(cls, kwargs)
    outcome, seen = run(obj, x, rate)
    assert np.array_equal(x, kept)  # the caller's array is never changed
    rows, cols = x.shape
    k = float(kwargs["max_missing_per_column"])
    t, warned = target_count(to_float(rate), k, rows, cols)
    cap_text = "Warning: Missing rate too high to ensure MAR properties!"
    assert sum(s.startswith(cap_text) for s in seen) == int(warned)
    if isinstance(outcome, BaseException):
        event(f"failed: {type(outcome).__name__}")
        assert allowed_failure(outcome), repr(outcome)
    else:
        event("holes made")
        assert outcome.shape == x.shape and outcome.dtype == np.float64
        kept_cells = ~np.isnan(outcome)
        assert np.array_equal(outcome[kept_cells], x[kept_cells])  # holes only, nothing moved
        holes = int(np.isnan(outcome).sum())
        if mode != "BLOB":
            assert holes == t
    # The same arguments give the same outcome, and the next call continues
    # the same stream in both objects.
    assert same_outcome(run(twin, x, rate)[0], outcome)
    probe = np.arange(30.0).reshape(6, 5)
    after, twin_after = run(obj, probe, 0.2)[0], run(twin, probe, 0.2)[0]
    assert same_outcome(after, twin_after)
    assert repr(obj) == repr(twin)


@pytest.mark.parametrize("mode", ["MAX", "GM"])
def test_a_k_near_the_largest_double_ends_at_the_iteration_limit(mode):
    # The capped rate times the column count overflows; the target columns
    # must still be counted within the columns.
    outcome, seen = run(MAR(mode=mode, max_missing_per_column=1e308, random_seed=0),
                        make_array(1, 3, 0, False), 1e308)
    assert isinstance(outcome, RuntimeError) and "iterations" in str(outcome), repr(outcome)
    assert len(seen) == 1


# A kernel that grants any allocation would grant 2^40 blobs' memory; 2^62
# and more exceed any address space. The plans of 10^9 blobs alone take
# 32 GB, which a machine with less memory and swap refuses at once.
@pytest.mark.beyond_memory
@pytest.mark.parametrize("n_blobs", [
    pytest.param(10**9, marks=[pytest.mark.needs_refused_allocations, pytest.mark.skipif(
        memory_and_swap_bytes() >= 32 * 10**9, reason="10^9 blobs' plans fit this machine")]),
    pytest.param(2**40, marks=pytest.mark.needs_refused_allocations), 2**62, 2**64 - 1])
def test_blob_counts_beyond_memory_are_a_memory_error(n_blobs):
    obj = MNAR(mode="blob", n_blobs=n_blobs, random_seed=4)
    with pytest.raises(MemoryError) as excinfo:
        obj(np.ones((100, 5)), 0.2)
    # The count, and what that many blobs need, so the user knows what to lower.
    assert re.fullmatch(rf"{n_blobs} blobs need \d+(\.\d)? [KMGTPEZY]B of blob state, more "
                        r"memory than could be allocated; lower n_blobs", str(excinfo.value)), \
        str(excinfo.value)
    # Still usable; the draws made before the failure are gone from its stream.
    assert np.isnan(obj(np.ones((6, 5)), 0.0)).sum() == 0
    assert repr(obj) == f"MNAR[Blobs({n_blobs})]"


@pytest.mark.parametrize("seed", [0, 1, 2**32, 2**63, 2**64 - 1, np.uint64(2**64 - 1)])
def test_seeds_at_the_ends_of_their_range_reproduce(seed):
    data = np.arange(40.0).reshape(8, 5)
    for cls, mode in ((MAR, "gm"), (MNAR, "min"), (MNAR, "blob"), (MNAR, "block")):
        a, b = cls(mode=mode, random_seed=seed), cls(mode=mode, random_seed=int(seed))
        first = a(data, 0.3)
        assert first.tobytes() == b(data, 0.3).tobytes()
        assert a(data, 0.3).tobytes() == b(data, 0.3).tobytes()


@pytest.mark.parametrize("misuse", [
    lambda: MAR.__new__(MNAR),
    lambda: MAR.__call__(MNAR(random_seed=1), np.ones((3, 3)), 0.1),
    lambda: MNAR.__call__(None, np.ones((3, 3)), 0.1),
    lambda: MAR.__repr__(MNAR()),
    lambda: type("Sub", (MNAR,), {}),
    lambda: setattr(MAR(), "mode", "max"),
    lambda: __import__("pickle").dumps(MNAR(random_seed=1)),
    lambda: __import__("copy").deepcopy(MAR()),
    lambda: __import__("weakref").ref(MAR()),
], ids=["new-of-other", "call-of-other", "call-of-none", "repr-of-other", "subclass",
        "attribute", "pickle", "deepcopy", "weakref"])
def test_misused_classes_refuse_with_an_exception(misuse):
    with pytest.raises((TypeError, AttributeError)):
        misuse()
