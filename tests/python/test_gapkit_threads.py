"""One gapkit object used by many threads at once, or from inside its own
punch: the use that comes second is refused and the object goes on as if it
had not happened. Objects of their own in many threads: test_gapkit_mcar.py
(the same holes for any thread count) and test_threads.py."""
import copy
import warnings

import numpy as np
import pytest

from gapkit import MCAR, punch
from gapwright import MAR, MNAR
from test_threads import as_bytes, fast_switching, slow_data, storm  # noqa: F401 - a fixture

BORROWED = {"Already borrowed", "Already mutably borrowed"}

MAKERS = {
    "mcar": lambda s: MCAR(random_seed=s),
    "mar-max": lambda s: MAR(mode="max", random_seed=s),
    "mnar-min": lambda s: MNAR(mode="min", random_seed=s),
}

# How a thread uses the object: use(obj, data) gives the result's bytes. No
# use warns: catch_warnings is not for threads.
USES = {
    "call": lambda obj, data: as_bytes(obj(data, 0.2)),
    "punch": lambda obj, data: as_bytes(punch(obj, data, 0.2).data),
    "punch columns": lambda obj, data: as_bytes(punch(obj, data, 0.2, columns=[3, 1, 0]).data),
}

# gapwright's own calls are test_threads.py's.
STORMS = [(m, u) for m in MAKERS for u in USES if m == "mcar" or u != "call"]


@pytest.mark.parametrize(("make_name", "use_name"), STORMS)
def test_one_object_in_many_threads_refuses_and_keeps_its_stream(make_name, use_name,
                                                                 fast_switching):  # noqa: F811
    make, use = MAKERS[make_name], USES[use_name]
    x, data = slow_data()
    obj = make(31)
    # Thread 0 copies when the object is MCAR (a shared use), else reads its repr.
    other = (lambda: type(copy.copy(obj)).__name__) if make_name == "mcar" else (lambda: repr(obj))
    outcomes = storm(lambda i: use(obj, data) if i else other())
    texts = {text for kind, text in outcomes if kind == "refused"}
    assert texts and texts <= BORROWED
    calls = [value for kind, value in outcomes if kind == "ok" and not isinstance(value, str)]
    assert calls, "no call got through"
    # The calls that got through are, in some order, the first calls of an
    # object used alone: a refused call drew nothing.
    twin = make(31)
    alone = [use(twin, data) for _ in calls]
    assert sorted(calls) == sorted(alone)
    assert obj(x, 0.3).tobytes() == twin(x, 0.3).tobytes()


class ReenteringColumns:
    """A columns argument whose iteration uses the object being punched."""

    def __init__(self, use, columns):
        self.use, self.columns, self.seen = use, columns, []

    def __iter__(self):
        for attempt in self.use:
            try:
                attempt()
                self.seen.append("ran")
            except RuntimeError as e:
                self.seen.append(str(e))
        return iter(self.columns)


@pytest.mark.parametrize("make", list(MAKERS.values()), ids=list(MAKERS))
def test_a_use_inside_its_own_punch_is_refused(make):
    x = np.random.default_rng(3).normal(size=(40, 5))
    obj = make(12)
    inner = [lambda: obj(x, 0.1), lambda: punch(obj, x, 0.1)]
    refused = ["Already borrowed"] * 2
    if isinstance(obj, MCAR):  # gapwright's objects do not copy
        inner.append(lambda: copy.copy(obj))
        refused.append("Already mutably borrowed")
    columns = ReenteringColumns(inner, [4, 0, 2])
    got = punch(obj, x, 0.3, columns=columns)
    assert columns.seen == refused
    expected = punch(make(12), x, 0.3, columns=[4, 0, 2])
    np.testing.assert_array_equal(got.mask, expected.mask)


@pytest.mark.parametrize("make", [MAKERS["mar-max"], MAKERS["mnar-min"]], ids=["mar", "mnar"])
def test_a_use_from_a_warning_of_its_own_punch_is_refused(make):
    x = np.random.default_rng(4).normal(size=(40, 5))
    obj, seen = make(6), []

    def show(*args, **kwargs):
        for attempt in (lambda: obj(x, 0.1), lambda: punch(obj, x, 0.1)):
            try:
                attempt()
                seen.append("ran")
            except RuntimeError as e:
                seen.append(str(e))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        got = punch(obj, x, 0.95)  # above the cap: warns
    assert seen and set(seen) == {"Already borrowed"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = punch(make(6), x, 0.95)
    np.testing.assert_array_equal(got.mask, expected.mask)
    assert got.report.warnings == expected.report.warnings
