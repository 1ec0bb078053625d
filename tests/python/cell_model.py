"""The column rules of the cell path, written plainly, for the tests to
compare the reading of a column with."""
import math

import numpy as np
import pandas as pd

MARKERS = ("nan", "NaN", "<NA>")


def is_missing(cell):
    """Cells read exactly as a float NaN: None, pandas' NA and NaT, NumPy's NaT."""
    if cell is None or type(cell) in (type(pd.NA), type(pd.NaT)):
        return True
    return isinstance(cell, (np.datetime64, np.timedelta64)) and bool(np.isnat(cell))


class Unreadable(Exception):
    """Reading the column ends with `error`, raised while reading row `row`."""

    def __init__(self, row, error):
        super().__init__(row, error)
        self.row, self.error = row, error


def as_number(cell):
    """float() as the reading of a cell does it: texts are not parsed."""
    if is_missing(cell):
        return math.nan
    if isinstance(cell, (str, bytes, bytearray)):
        raise TypeError("not a number")
    return float(cell)


def as_text(cell, row):
    try:
        text = str(cell)
        text.encode("utf-8")
    except BaseException as error:  # any failure of str() ends the read
        raise Unreadable(row, error) from None
    return text


def read_column(cells):
    """(is_text, values) of one column read in row order: its numbers, or,
    from its first cell that is no number on, its texts (the markers as
    they are). Raises Unreadable.

    When the column turns to text, the cells read before are read again with
    str() like the later ones, so equal cells get one text; a NaN stays
    missing as "NaN". After the turn a missing cell reads "nan", the text of
    a float NaN."""
    read, texts = [], None
    for row, cell in enumerate(cells):
        if texts is None:
            try:
                read.append((cell, as_number(cell)))
                continue
            except (TypeError, ValueError, OverflowError):
                pass
            except BaseException as error:
                raise Unreadable(row, error) from None
            texts = ["NaN" if math.isnan(value) else as_text(earlier, r)
                     for r, (earlier, value) in enumerate(read)]
        texts.append("nan" if is_missing(cell) else as_text(cell, row))
    if texts is None:
        return False, [value for _, value in read]
    return True, texts

