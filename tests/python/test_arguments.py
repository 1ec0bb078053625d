"""Binding and conversion errors of the constructors and of __call__."""
import numpy as np
import pytest

from gapwright import MAR, MNAR

DATA = np.ones((4, 3))


class Outer:
    class Inner:
        pass


class Refused(Exception):
    pass


class Unnoted(Exception):
    def add_note(self, note):
        raise RuntimeError("no notes here")


class FloatRaises:
    """Fails its float conversion with a fresh exception of the given class."""

    def __init__(self, error, *args):
        self.error = error
        self.args = args

    def __float__(self):
        raise self.error(*self.args)


PARAMS = {
    MAR: ("mean", "variance", "max_missing_per_column", "mode", "random_seed"),
    MNAR: ("mean", "variance", "block_size", "n_blobs", "max_missing_per_column", "mode",
           "random_seed"),
}


# `call` gets the class and returns the failing expression's thunk; "{C}" in
# the text stands for the class name.
@pytest.mark.parametrize("cls", [MAR, MNAR])
@pytest.mark.parametrize(
    ("call", "text"),
    [
        (lambda c: c(*range(len(PARAMS[c]) + 1)),
         "{C}.__new__() takes from 0 to {n} positional arguments but {n1} were given"),
        (lambda c: c(seed=1), "{C}.__new__() got an unexpected keyword argument 'seed'"),
        (lambda c: c(**{"mean\x00": 1}), "{C}.__new__() got an unexpected keyword argument 'mean\x00'"),
        (lambda c: c(0.5, mean=0.5), "{C}.__new__() got multiple values for argument 'mean'"),
        (lambda c: c(0.5, 0.1, variance=0.5), "{C}.__new__() got multiple values for argument 'variance'"),
        # Binding comes before any conversion.
        (lambda c: c(mode=None, seed=1), "{C}.__new__() got an unexpected keyword argument 'seed'"),
        (lambda c: c(*[None] * 9, mode=None), "{C}.__new__() takes from 0 to {n} positional arguments but 9 were given"),
        (lambda c: c()(DATA, 0.1, 3), "{C}.__call__() takes 2 positional arguments but 3 were given"),
        (lambda c: c()(), "{C}.__call__() missing 2 required positional arguments: 'data' and 'missing_rate'"),
        (lambda c: c()(missing_rate=0.1), "{C}.__call__() missing 1 required positional argument: 'data'"),
        (lambda c: c()(DATA), "{C}.__call__() missing 1 required positional argument: 'missing_rate'"),
        (lambda c: c()(DATA, rate=0.1), "{C}.__call__() got an unexpected keyword argument 'rate'"),
        (lambda c: c()(DATA, data=DATA), "{C}.__call__() got multiple values for argument 'data'"),
        (lambda c: c()(None, "x", 3), "{C}.__call__() takes 2 positional arguments but 3 were given"),
        (lambda c: c()(missing_rate="x"), "{C}.__call__() missing 1 required positional argument: 'data'"),
    ],
)
def test_binding_errors(cls, call, text):
    n = len(PARAMS[cls])
    with pytest.raises(TypeError) as caught:
        call(cls)
    assert caught.type is TypeError
    assert caught.value.args == (text.format(C=cls.__name__, n=n, n1=n + 1),)
    assert not hasattr(caught.value, "__notes__")


# (arguments, exception class, exact text or None for the interpreter's own
# text, parameter named by the note). Constructors only; `missing_rate` below.
CONVERSIONS = [
    (dict(mean="a"), TypeError, None, "mean"),
    (dict(variance=[0.1]), TypeError, None, "variance"),
    (dict(mean=10**400), OverflowError, None, "mean"),
    (dict(max_missing_per_column=None), TypeError, None, "max_missing_per_column"),
    (dict(max_missing_per_column="0.5"), TypeError, None, "max_missing_per_column"),
    (dict(mode=None), TypeError, "'None' is not an instance of 'str'", "mode"),
    (dict(mode=5), TypeError, "'int' object is not an instance of 'str'", "mode"),
    (dict(mode=b"gm"), TypeError, "'bytes' object is not an instance of 'str'", "mode"),
    (dict(mode=Outer.Inner()), TypeError, "'Outer.Inner' object is not an instance of 'str'", "mode"),
    (dict(mode="g\ud800m"), UnicodeEncodeError, None, "mode"),
    (dict(random_seed=-1), OverflowError, None, "random_seed"),
    (dict(random_seed=2**64), OverflowError, None, "random_seed"),
    (dict(random_seed=1.0), TypeError, None, "random_seed"),
    (dict(random_seed="1"), TypeError, None, "random_seed"),
    # The first failing parameter in parameter order is the one reported.
    (dict(random_seed=-1, mode=None, mean="a"), TypeError, None, "mean"),
    (dict(random_seed=-1, mode=None), TypeError, "'None' is not an instance of 'str'", "mode"),
    # A conversion's own exception passes through unchanged.
    (dict(variance=FloatRaises(Refused, "mine")), Refused, "mine", "variance"),
]
MNAR_CONVERSIONS = [
    (dict(n_blobs=-1), OverflowError, None, "n_blobs"),
    (dict(n_blobs=2**64), OverflowError, None, "n_blobs"),
    (dict(n_blobs=2.0), TypeError, None, "n_blobs"),
    (dict(block_size=[0.2, 0.3]), TypeError, "'list' object is not an instance of 'tuple'", "block_size"),
    (dict(block_size=(0.2,)), ValueError, "expected tuple of length 2, but got tuple of length 1", "block_size"),
    (dict(block_size=()), ValueError, "expected tuple of length 2, but got tuple of length 0", "block_size"),
    (dict(block_size=(1, 2, 3)), ValueError, "expected tuple of length 2, but got tuple of length 3", "block_size"),
    (dict(block_size=(0.2, "a")), TypeError, None, "block_size"),
    (dict(block_size=("a", [])), TypeError, None, "block_size"),
    (dict(n_blobs=-1, block_size=[1, 2]), TypeError, "'list' object is not an instance of 'tuple'", "block_size"),
    (dict(mode="max", n_blobs=-1, mean=0.3), OverflowError, None, "n_blobs"),
]


@pytest.mark.parametrize(
    ("cls", "kwargs", "error", "text", "param"),
    [(cls, *case) for cls in (MAR, MNAR) for case in CONVERSIONS]
    + [(MNAR, *case) for case in MNAR_CONVERSIONS],
)
def test_conversion_errors(cls, kwargs, error, text, param):
    with pytest.raises(error) as caught:
        cls(**kwargs)
    assert caught.type is error
    if text is not None:
        assert caught.value.args == (text,)
    assert caught.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("cls", [MAR, MNAR])
@pytest.mark.parametrize(
    ("rate", "error"),
    [("x", TypeError), (None, TypeError), (10**400, OverflowError), (FloatRaises(Refused), Refused)],
)
def test_missing_rate_conversion_error(cls, rate, error):
    obj = cls(random_seed=1)
    with pytest.raises(error) as caught:
        obj(DATA, rate)
    assert caught.type is error
    assert caught.value.__notes__ == ["while processing 'missing_rate'"]
    # The failed call left the object free.
    assert repr(obj) == repr(cls())


def test_note_that_cannot_be_added_is_dropped():
    with pytest.raises(Unnoted) as caught:
        MNAR(mean=FloatRaises(Unnoted))
    assert not hasattr(caught.value, "__notes__")
