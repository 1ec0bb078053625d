"""Integers in text columns: every cell's text is its str() at the moment it
is read, also when a cell's own code changes the interpreter's digit limit
in the middle of a read; integers beyond 64 bits read as numbers while a
double holds them and make the column a text column beyond that."""
import sys

import numpy as np
import pandas as pd
import pytest

from gapwright import MNAR

LOW = sys.int_info.str_digits_check_threshold  # the smallest limit there is: 640
HIGH = sys.int_info.default_max_str_digits  # 4300
# One object throughout: a text cached per object would show.
HUGE = 10**700 + 12345  # 701 digits: printable under HIGH, not under LOW; beyond a double


@pytest.fixture
def digit_limit():
    """Sets the limit for a test and restores the caller's afterwards."""
    saved = sys.get_int_max_str_digits()
    try:
        yield sys.set_int_max_str_digits
    finally:
        sys.set_int_max_str_digits(saved)


class Sets:
    """A text cell whose str() sets the digit limit."""

    def __init__(self, limit):
        self.limit = limit

    def __str__(self):
        sys.set_int_max_str_digits(self.limit)
        return f"limit {self.limit}"


class NumberSets(Sets):
    """A number cell (read as 1.0) whose str() sets the digit limit: it runs
    only when its column turns to text and the cell is read again."""

    def __float__(self):
        return 1.0

    def __str__(self):
        super().__str__()
        return "one"


def read(kind, column, set_limit=None, start=None):
    """The column as a call with nothing to remove gives it back, the digit
    limit set to `start` just before the call."""
    cells = np.empty((len(column), 1), dtype=object)
    cells[:, 0] = column
    data = cells if kind == "array" else pd.DataFrame({"c": column}, dtype=object)
    if set_limit:
        set_limit(start)
    out = MNAR(mode="max", random_seed=1)(data, 0.0)
    return list(out[:, 0] if kind == "array" else out["c"])


KINDS = ["array", "frame"]
TOO_LONG = "Exceeds the limit"


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("start, column, texts", [
    # Raised before HUGE is first read: printable from there on.
    (LOW, ["a", Sets(HIGH), HUGE, HUGE], ["a", f"limit {HIGH}", str(HUGE), str(HUGE)]),
    # Lowered and raised again between two readings of HUGE.
    (HIGH, [HUGE, Sets(LOW), Sets(HIGH), HUGE],
     [str(HUGE), f"limit {LOW}", f"limit {HIGH}", str(HUGE)]),
    # HUGE turns the column: the number cell before it is read again first,
    # in row order, and its str() raises the limit in time.
    (LOW, [NumberSets(HIGH), HUGE], ["one", str(HUGE)]),
])
def test_texts_follow_the_limit_as_each_cell_is_read(digit_limit, kind, start, column, texts):
    assert read(kind, column, digit_limit, start) == texts


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("start, column, row", [
    # HUGE read fine in row 0, then the limit drops: its second reading fails.
    (HIGH, [HUGE, Sets(LOW), HUGE], 2),
    # The number cell read again when HUGE turns the column lowers the limit
    # before HUGE's own text is taken.
    (HIGH, [NumberSets(LOW), HUGE], 1),
    # Raised by a cell, so HUGE reads; lowered by the next: its second
    # reading fails, whatever the first gave.
    (LOW, ["a", Sets(HIGH), HUGE, Sets(LOW), HUGE], 4),
])
def test_a_text_past_the_lowered_limit_fails_the_call(digit_limit, kind, start, column, row):
    with pytest.raises(ValueError, match=TOO_LONG) as caught:
        read(kind, column, digit_limit, start)
    assert f"while reading cell ({row}, 0)" in caught.value.__notes__
    assert sys.get_int_max_str_digits() == LOW  # the cell's own change stands


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("column, expected", [
    # Beyond 64 bits but within a double: numbers, rounded to the nearest double.
    ([2**64 + 1, -(2**70) - 3, 1], [2.0**64, -(2.0**70), 1.0]),
    # Read as numbers, then the text turns the column: each is read again
    # by str(), the exact integer, not the double it was read as.
    ([2**64 + 1, -(2**70) - 3, "x"], [str(2**64 + 1), str(-(2**70) - 3), "x"]),
    # Beyond a double: the column is a text column from that cell on.
    ([1.5, 10**400, 2], ["1.5", str(10**400), "2"]),
    ([1.5, -(10**400), 2**64 + 1], ["1.5", str(-(10**400)), str(2**64 + 1)]),
])
def test_integers_beyond_64_bits(kind, column, expected):
    got = read(kind, column)
    assert got == expected
    assert [isinstance(v, str) for v in got] == [isinstance(v, str) for v in expected]


@pytest.mark.parametrize("kind", KINDS)
def test_a_text_refused_under_a_low_limit_reads_once_the_limit_is_raised(digit_limit, kind):
    # Nothing of the failed reading stays with HUGE: the next call, the limit
    # raised, reads it.
    with pytest.raises(ValueError, match=TOO_LONG):
        read(kind, ["a", HUGE], digit_limit, LOW)
    assert read(kind, ["a", HUGE, HUGE], digit_limit, HIGH) == ["a", str(HUGE), str(HUGE)]
