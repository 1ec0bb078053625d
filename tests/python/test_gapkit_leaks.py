"""gapkit's paths, succeeding and failing, many times over: no reference kept,
no memory kept. GAPWRIGHT_LEAK_CALLS sets the calls per path, as for
test_leaks.py."""
import copy
import pickle

import numpy as np
import pandas as pd
import pytest

from gapkit import MCAR, Punched, Report, new_holes, punch
from gapwright import MAR, MNAR
from test_leaks import ALLOWED_GROWTH, LEAK_CALLS, expect, measure


def mcar_path():
    x = np.random.default_rng(1).normal(size=(10, 5))
    texts = np.array([[1.5, "a"], [None, "b"], [2.5, None]], dtype=object)
    frame = pd.DataFrame({"n": [1.0, 2.0, np.nan], "t": ["x", None, "y"]})
    obj = MCAR(random_seed=3)
    state = obj.__reduce__()[2]

    def one_round():
        obj(x, 0.3)
        obj(texts, 0.5)
        obj(frame, 0.5)
        copy.deepcopy(obj)
        pickle.loads(pickle.dumps(obj))
        expect(ValueError, obj, x, 2.0)
        expect(RuntimeError, obj, texts, 1.0)
        expect(ValueError, obj.__setstate__, state[:-1])

    return one_round, [x, texts, frame, obj, state, MCAR]


def punch_path():
    x = np.random.default_rng(2).normal(size=(8, 4))
    frame = pd.DataFrame(x, columns=["a", "b", "c", "d"], index=list("ABCDEFGH"))
    frame["t"] = ["p", "q"] * 4
    obj, mar, mnar = MCAR(random_seed=4), MAR(random_seed=4), MNAR(mode="max", random_seed=4)

    def one_round():
        got = punch(obj, x, 0.25, columns=[0, 2])
        repr(got.report)
        got.report.to_dict()
        got = punch(obj, frame, 0.3, columns=["t", "a"])
        got.report.drivers, got.report.holes_per_column, got.mask.shape
        new_holes(frame, got.data)
        new_holes(x, punch(obj, x, 0.5).data)
        expect(KeyError, punch, obj, frame, 0.3, ["z"])
        expect(IndexError, punch, obj, x, 0.3, [9])
        punch(mar, frame, 0.9, columns=["a", "b", "c"]).report.to_dict()  # warns: capped
        punch(mnar, x, 0.3, columns=[3, 1])
        expect(ValueError, new_holes, x, x[:2])

    return one_round, [x, frame, frame.columns, frame.index, obj, mar, mnar, Punched, Report]


def punch_generators_path():
    """MAR and MNAR without columns (their record, warnings, drivers with
    labels), texts removed from an object array and a frame, and the
    refusals that come after the generator is known."""
    x = np.random.default_rng(5).normal(size=(12, 4))
    texts = x.astype(object)
    texts[:, 2] = ["u", "v", None] * 4
    frame = pd.DataFrame(texts, columns=[("a", 1), "b", 3, "d"], index=range(50, 62))
    mar, blob = MAR(mode="min", random_seed=6), MNAR(mode="blob", random_seed=6)

    def one_round():
        got = punch(mar, frame, 0.95)  # warns: capped
        repr(got.report)
        got.report.to_dict()
        got = punch(blob, texts, 0.4)
        new_holes(texts, got.data)
        new_holes(frame, punch(mar, frame, 0.2).data)
        expect(ValueError, punch, mar, np.ones(3), 0.3)
        expect(TypeError, punch, blob, frame, 0.3, "bd")
        expect(TypeError, punch, [], x, 0.3)

    return one_round, [x, texts, frame, frame.columns, frame.index, mar, blob]


# path: (setup, calls a round makes, divisor of the calls)
PATHS = {"mcar": (mcar_path, 8, 1), "punch": (punch_path, 10, 5),
         "punch generators": (punch_generators_path, 8, 5)}


@pytest.mark.heavy
@pytest.mark.parametrize("name", list(PATHS))
def test_gapkit_paths_keep_references_and_memory_flat(name):
    path, per_round, divisor = PATHS[name]
    rounds = max(1, LEAK_CALLS // (per_round * divisor))
    before, after, counts, counts_after = measure(path, rounds)
    assert counts_after == counts
    allowed = max(ALLOWED_GROWTH, 16 * rounds)
    assert after - before < allowed, f"grew by {after - before} bytes"
