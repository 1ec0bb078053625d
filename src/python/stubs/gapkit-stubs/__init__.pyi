"""What a study needs beside the generators of gapwright.

``MCAR`` punches holes completely at random, an exact count of them;
``punch`` calls a generator and returns the result with the mask of its new
holes and a ``Report`` of what the call did; ``new_holes`` gives the mask of
new holes for the results of plain calls.
"""
from typing import Any, Generic, Hashable, Iterable, SupportsFloat, SupportsIndex, TypeAlias, TypeVar

import numpy as np
import pandas as pd

from gapwright import MAR, MNAR

__all__ = ["MCAR", "punch", "new_holes", "Punched", "Report"]

# The project's version, the wheel's; the same in every module.
__version__: str

# A frame comes back as a frame, any array (a memmap too) as a plain ndarray;
# see gapwright's stubs for why a constrained type variable, DataFrame first.
_Data = TypeVar("_Data", pd.DataFrame, np.ndarray[Any, Any])
# Whatever float() accepts without parsing text: floats, ints, NumPy scalars.
_Float: TypeAlias = SupportsFloat | SupportsIndex

class MCAR:
    """Missing completely at random: every present cell is as likely to go.

    Unlike gapwright's generators, an MCAR object copies (copy.copy,
    copy.deepcopy) and pickles with its random stream: the copy goes on
    where the original stands, so both punch the same holes from then on.
    scikit-learn's clone and n_jobs take it as it is.
    """

    def __init__(self, random_seed: SupportsIndex | None = None) -> None:
        """Configure the generator.

        random_seed: an integer in [0, 2**64); None takes fresh entropy from
            the operating system. The same seed gives the same holes on
            every machine and for any number of threads.

        Raises TypeError or OverflowError, noted "while processing
        'random_seed'", for a seed that is no such integer.
        """

    def __call__(self, data: _Data, missing_rate: _Float) -> _Data:
        """Return a copy of data with T = ceil(missing_rate * cells) new holes.

        data: a two-dimensional ndarray (a memmap too) or DataFrame, taken
            and returned as gapwright's generators do (see their __call__):
            float64 arrays stay float64, other arrays come back as object
            arrays (a removed text "NaN"), frames with str labels, a fresh
            RangeIndex and None for a removed text.
        missing_rate: the share of all cells to remove, at most 1; 0,
            negative or NaN removes nothing.

        The T cells are drawn uniformly without replacement among the cells
        present before the call; the call moves the object's stream on.

        Raises ValueError "missing_rate must be at most 1, got {rate}";
        RuntimeError "{T} cells were requested but only {P} could be
        removed: no more can be removed from this data" when fewer than T
        cells are present (nothing is drawn then); RuntimeError "Already
        borrowed" when the object is used while one of its calls runs; and
        for the data what gapwright's generators raise (TypeError
        "Unsupported type: ...", ValueError "data must be two-dimensional
        ...", MemoryError naming what could not be allocated).
        """

    def __copy__(self) -> MCAR:
        """A new object that goes on from this one's place in the stream."""

    def __deepcopy__(self, memo: Any) -> MCAR:
        """The same as __copy__: the object holds no other object.

        memo: copy.deepcopy's record of objects copied so far (unused).
        """

class Report:
    """What one punch call did. Read-only; made by punch.

    repr() shows a small table (the counts, the holes per column, MAR's
    pairs and the warnings); to_dict() gives the same as plain values.
    """

    @property
    def requested(self) -> int:
        """The count of new holes the call owed, T = ceil(rate * cells)."""
    @property
    def placed(self) -> int:
        """The new holes the call made."""
    @property
    def rate(self) -> float:
        """The missing rate the call used, after any cap (MCAR has none)."""
    @property
    def capped(self) -> bool:
        """Whether the cap lowered the rate."""
    @property
    def holes_per_column(self) -> dict[Any, int]:
        """New holes per column, every column: keyed by label for a frame
        (columns that share a label add up), by position for an array."""
    @property
    def warnings(self) -> list[str]:
        """The texts the call warned, in order; they are issued as usual too."""
    @property
    def drivers(self) -> list[tuple[Any, Any, float]]:
        """MAR's (target, driver, correlation) pairs, labels for a frame and
        positions for an array; empty for MNAR and MCAR. The correlation is
        the Pearson coefficient the driver was chosen by (over the rows
        where both hold a number), NaN where no candidate had one above zero
        and the first column drives."""
    def to_dict(self) -> dict[str, Any]:
        """The seven attributes as a dict of plain Python values."""

class Punched(Generic[_Data]):
    """The result of punch. Read-only; made by punch."""

    @property
    def data(self) -> _Data:
        """The result: for a frame with the caller's row index and column
        labels (the labels themselves, not their texts)."""
    @property
    def mask(self) -> _Data:
        """The new holes, present before the call and missing after (a
        removed text counts as missing): a bool array of the data's shape,
        or a bool frame with the caller's index and labels."""
    @property
    def report(self) -> Report:
        """The Report of the call."""

def punch(
    generator: MAR | MNAR | MCAR,
    data: _Data,
    missing_rate: _Float,
    columns: Iterable[Hashable] | None = None,
) -> Punched[_Data]:
    """Call the generator on data with its own stream; the result, its mask
    and its report.

    generator: a MAR, MNAR or MCAR object.
    data: as the generator's __call__ takes it.
    missing_rate: as the generator's __call__ takes it.
    columns: labels of a frame, or indices of an array (0 to columns - 1):
        only these columns may lose cells, the others keep every cell, and
        the rate counts the cells of these columns. MCAR and MNAR (every
        mode) work on the table of these columns in the order listed, its
        cap and warnings those of that table; MAR takes its targets among
        them, in an order drawn from the order listed, its cap that of a
        table of them, and its drivers among all columns. So the holes
        differ from a call without columns. None: every column; the holes,
        the warnings and the stream's advance are then exactly those of
        generator(data, missing_rate).

    Raises what the generator's call raises; TypeError "generator must be a
    MAR, MNAR or MCAR object, not '...'"; for columns, noted "while
    processing 'columns'": TypeError "columns must be a collection of column
    labels or indices, not '...'" (a str too), KeyError "column ... is not
    in the data", ValueError "column ... names N columns of the data" for a
    label the frame holds more than once, IndexError "column index ... is
    out of range for data with N columns", ValueError "column ... is listed
    twice".
    """

def new_holes(before: _Data, after: pd.DataFrame | np.ndarray[Any, Any]) -> _Data:
    """The cells present in before and missing in after, as punch's mask.

    before: the data a plain call was given.
    after: what it returned (or any container of before's shape).

    Both are read as the generators read data, so a removed text ("NaN" in
    an object array, None in a frame) counts as missing, and so do the
    texts "nan" and "<NA>" of a text column. Frames compare by position,
    not by label. Returns a bool array, or for a frame before a bool frame
    with before's index and labels.

    Raises ValueError "before and after must have the same shape, got
    (r, c) and (r2, c2)", and what reading either container raises.
    """
