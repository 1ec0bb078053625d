"""Warnings about unused mode parameters, and what happens when one cannot be issued."""
import sys
import warnings

import numpy as np
import pytest

from gapwright import MAR, MNAR

MEAN = "Mean/variance passed without passing a mode that supports it!"
BLOCK = "Block size passed without passing a mode that supports it!"
BLOBS = "Number of Blobs passed without passing a mode that supports it!"


@pytest.mark.parametrize(
    ("make", "expected", "error"),
    [
        (lambda: MAR(mode="max", mean=0.3), [MEAN], None),
        (lambda: MAR(mode="max", variance=0.2), [MEAN], None),
        (lambda: MAR(mode="MIN", mean=0.3, variance=0.2), [MEAN], None),
        (lambda: MAR(mean=0.3, variance=0.2), [], None),
        (lambda: MNAR(mode="max", mean=0.3, variance=0.1), [MEAN], None),
        (lambda: MNAR(mode="gm", block_size=(1, 2), n_blobs=4), [BLOCK, BLOBS], None),
        (lambda: MNAR(mode="block", mean=0.2, n_blobs=4), [MEAN, BLOBS], None),
        (lambda: MNAR(mode="blob", variance=0, block_size=(1, 2)), [MEAN, BLOCK], None),
        (lambda: MNAR(n_blobs=0, block_size=(1, 2), mode="min", mean=1), [MEAN, BLOCK, BLOBS], None),
        (lambda: MNAR(mode="blob", n_blobs=0), [], None),
        (lambda: MNAR(mode="block", block_size=(1, 2)), [], None),
        (lambda: MNAR(mode="max", mean=None, variance=None, block_size=None, n_blobs=None), [], None),
        # The mean warning comes before the refusal of the mode.
        (lambda: MAR(mode="BLOB", mean=0.3), [MEAN], (ValueError, "Mode BLOB not supported for MAR yet.")),
        (lambda: MAR(mode="block"), [], (ValueError, "Mode BLOCK not supported for MAR yet.")),
        (lambda: MAR(0.1, 0.2, 0.3, "Block", 5), [MEAN], (ValueError, "Mode BLOCK not supported for MAR yet.")),
        # An unknown mode or a failed conversion ends construction before any warning.
        (lambda: MNAR(mode="median", mean=0.3, n_blobs=2),
         [], (ValueError, 'Unknown mode parameter: median (Alloed: ["GM", "MAX", "MIN", "BLOCK", "BLOB"])')),
        (lambda: MAR(mode="max", mean=0.3, random_seed=-1), [], (OverflowError, None)),
    ],
)
def test_warnings(make, expected, error):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if error is None:
            make()
        else:
            with pytest.raises(error[0]) as raised:
                make()
            if error[1] is not None:
                assert raised.value.args == (error[1],)
    assert [str(w.message) for w in caught] == expected
    for w in caught:
        assert w.category is UserWarning
        # Attributed to the code that constructs, not to the extension or warnings.py.
        assert w.filename == __file__


def test_warning_points_at_the_calling_line():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = sys._getframe().f_lineno + 1
        MNAR(mode="max", mean=0.3)
    assert [(w.filename, w.lineno) for w in caught] == [(__file__, line)]


RATE = "Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: 0.64"


def call(cls):
    obj = cls(mode="max", random_seed=4)
    return lambda: obj(np.arange(50.0).reshape(10, 5), 0.9)


@pytest.mark.parametrize(
    ("make", "error_on", "issued", "raised", "text"),
    [
        (lambda: MAR(mode="max", mean=0.3), None, [], MEAN, "MAR[MAX]"),
        (lambda: MNAR(mode="blob", mean=0.3, block_size=(1, 2)), None, [], MEAN, "MNAR[Blobs(3)]"),
        # A filter that only fails the second warning: the first still goes out.
        (lambda: MNAR(mode="gm", block_size=(1, 2), n_blobs=4), "Number of Blobs", [BLOCK],
         BLOBS, "MNAR[0.5]"),
        (call(MAR), None, [], RATE, None),
        (call(MNAR), "Warning: Missing rate", [], RATE, None),
    ],
)
def test_warning_turned_into_an_error(capfd, make, error_on, issued, raised, text):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if error_on is None:
            warnings.simplefilter("error")
        else:
            warnings.filterwarnings("error", message=error_on)
        with pytest.raises(Exception) as excinfo:
            make()
    assert [str(w.message) for w in caught] == issued
    # Raised as Python code calling warnings.warn would see it.
    assert type(excinfo.value) is UserWarning and excinfo.value.args == (raised,)
    assert capfd.readouterr().err == ""
    # Nothing was made, and everything goes on working.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        made = make()
    if text is not None:
        assert repr(made) == text


@pytest.mark.parametrize("cls", [MAR, MNAR])
def test_a_warning_turned_into_an_error_leaves_the_stream_untouched(cls, capfd):
    obj = cls(mode="min", random_seed=9)
    x = np.arange(50.0).reshape(10, 5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(Exception) as excinfo:
            obj(x, 0.95)
    assert (type(excinfo.value), str(excinfo.value)) == (UserWarning, RATE)
    assert capfd.readouterr().err == ""
    # The rate is capped before anything is drawn, so a twin that never
    # failed continues alike.
    twin = cls(mode="min", random_seed=9)
    assert repr(obj) == repr(twin)
    assert obj(x, 0.3).tobytes() == twin(x, 0.3).tobytes()


@pytest.mark.parametrize("cls", [MAR, MNAR])
@pytest.mark.parametrize("mode", ["max", "gm"])
def test_code_run_by_a_warning_cannot_change_the_data_being_read(cls, mode):
    # The rate cap warns, and the warning's handler overwrites the input: the
    # call goes on with the data as it was handed in.
    x = np.arange(200.0).reshape(40, 5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = cls(mode=mode, random_seed=3)(x.copy(), 0.95)

    def overwrite(*args, **kwargs):
        x[:] = -1.0

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = overwrite
        got = cls(mode=mode, random_seed=3)(x, 0.95)
    assert (x == -1.0).all()  # the handler ran
    assert got.tobytes() == expected.tobytes()
