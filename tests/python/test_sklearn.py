"""Holes as a scikit-learn pipeline step: clone, cross-validation, worker processes."""
import math

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.datasets import make_regression
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer

import gapwright
from holes_step import punch_holes

RATE = 0.2


def pipeline(seed):
    holes = FunctionTransformer(punch_holes, kw_args={"missing_rate": RATE, "random_seed": seed})
    return Pipeline([("holes", holes), ("impute", SimpleImputer()), ("model", Ridge())])


@pytest.fixture(scope="module")
def data():
    return make_regression(n_samples=150, n_features=6, noise=5.0, random_state=0)


def test_the_step_punches_the_holes_asked_for(data):
    X, y = data
    fitted = pipeline(7).fit(X, y)
    out = fitted.named_steps["holes"].transform(X)
    assert np.isnan(out).sum() == math.ceil(RATE * X.size)
    assert not np.isnan(X).any()
    # Every call builds a fresh object from the same seed: the same holes again.
    np.testing.assert_array_equal(np.isnan(fitted.named_steps["holes"].transform(X)), np.isnan(out))


@pytest.mark.processes
def test_cross_validation_in_worker_processes_is_reproducible(data):
    X, y = data
    scores = cross_val_score(pipeline(7), X, y, cv=3, n_jobs=2)
    # A clone gives the same scores, in worker processes or in this one.
    np.testing.assert_array_equal(cross_val_score(clone(pipeline(7)), X, y, cv=3, n_jobs=2), scores)
    np.testing.assert_array_equal(cross_val_score(pipeline(7), X, y, cv=3, n_jobs=1), scores)
    # The holes do reach the model: another seed, other scores.
    assert not np.array_equal(cross_val_score(pipeline(8), X, y, cv=3, n_jobs=2), scores)


def test_a_generator_object_cannot_be_a_step_parameter():
    step = FunctionTransformer(gapwright.MNAR(mode="max", random_seed=7), kw_args={"missing_rate": RATE})
    with pytest.raises(TypeError, match="cannot pickle 'builtins.MNAR' object"):
        clone(step)
