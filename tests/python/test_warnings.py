"""Warnings about unused mode parameters, and what happens when one cannot be issued."""
import sys
import warnings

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


@pytest.mark.parametrize(
    ("make", "error_on", "issued", "text"),
    [
        (lambda: MAR(mode="max", mean=0.3), None, [], "MAR[MAX]"),
        (lambda: MNAR(mode="blob", mean=0.3, block_size=(1, 2)), None, [], "MNAR[Blobs(3)]"),
        # A filter that only fails the second warning: the first still goes out.
        (lambda: MNAR(mode="gm", block_size=(1, 2), n_blobs=4), "Number of Blobs", [BLOCK],
         "MNAR[0.5]"),
    ],
)
def test_warning_that_cannot_be_issued(capfd, make, error_on, issued, text):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if error_on is None:
            warnings.simplefilter("error")
        else:
            warnings.filterwarnings("error", message=error_on)
        try:
            make()
        except Exception as exc:  # it must not land here
            pytest.fail(f"caught by `except Exception`: {exc!r}")
        except BaseException as exc:
            failure = exc
        else:
            pytest.fail("no exception")
    assert [str(w.message) for w in caught] == issued
    cls = type(failure)
    assert cls.__bases__ == (BaseException,)
    assert cls.__name__ == "InternalFailure"
    assert not isinstance(failure, (Exception, UserWarning))
    assert len(failure.args) == 1
    assert failure.args[0].startswith("Something went wrong..")
    assert "UserWarning" in failure.args[0]
    assert failure.args[0] in capfd.readouterr().err

    # The same class every time, and the classes go on working.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(cls) as again:
            MAR(variance=1, mode="min")
    assert again.value.args[0] in capfd.readouterr().err
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert repr(make()) == text
