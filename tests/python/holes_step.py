"""The function a scikit-learn pipeline step calls to punch holes.

A generator object cannot be a step's parameter: clone() deep-copies
parameters and joblib pickles them to its workers, and generator objects are
not picklable. What travels instead is this module-level function (pickled by
its name, so workers must be able to import this module) and its plain
arguments; every call builds its own seeded object.
"""
import gapwright


def punch_holes(X, missing_rate, random_seed, mode="max"):
    return gapwright.MNAR(mode=mode, random_seed=random_seed)(X, missing_rate)
