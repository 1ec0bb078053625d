"""One call at a time per object: re-entrant use from inside a running call."""
import numpy as np
import pytest

from gapwright import MAR, MNAR

DATA = np.ones((4, 3))


class Stop(Exception):
    """Ends the outer call once the re-entrant use has been tried."""


class ReentrantRate:
    """A missing rate whose conversion, made while the call holds its object,
    uses that same object."""

    def __init__(self, use):
        self.use = use
        self.obj = None
        self.outcome = None

    def __float__(self):
        try:
            self.outcome = self.use(self.obj)
        except Exception as exc:  # recorded for the test
            self.outcome = exc
        raise Stop


@pytest.mark.parametrize("cls", [MAR, MNAR])
@pytest.mark.parametrize(
    ("use", "error", "text"),
    [
        (repr, RuntimeError, "Already mutably borrowed"),
        (lambda obj: obj(DATA, 0.1), RuntimeError, "Already borrowed"),
        (lambda obj: obj(data=DATA, missing_rate="x"), RuntimeError, "Already borrowed"),
        # Binding errors come before the object is taken.
        (lambda obj: obj(DATA), TypeError,
         "{C}.__call__() missing 1 required positional argument: 'missing_rate'"),
    ],
)
def test_reentrant_use_during_call(cls, use, error, text):
    obj = cls(mode="max", random_seed=3)
    rate = ReentrantRate(use)
    rate.obj = obj
    with pytest.raises(Stop):
        obj(DATA, rate)
    assert type(rate.outcome) is error
    assert rate.outcome.args == (text.format(C=cls.__name__),)
    # After the call the object is free again, for shared and exclusive use.
    assert repr(obj) == f"{cls.__name__}[MAX]"
    with pytest.raises(TypeError) as caught:
        obj(DATA, "x")
    assert caught.value.__notes__ == ["while processing 'missing_rate'"]


def test_other_objects_stay_usable_during_a_call():
    other = MNAR(mode="blob")
    rate = ReentrantRate(lambda _: repr(other))
    rate.obj = MAR()
    with pytest.raises(Stop):
        rate.obj(DATA, rate)
    assert rate.outcome == "MNAR[Blobs(3)]"
