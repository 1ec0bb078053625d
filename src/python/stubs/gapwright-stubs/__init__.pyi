"""Reproducible MAR and MNAR holes in NumPy arrays and pandas DataFrames.

Build a generator once, then call it on data: ``MNAR(mode="max",
random_seed=7)(X, 0.2)`` returns a new container of the same kind with
ceil(0.2 * cells) new holes; ``X`` itself is never changed. The same seed
gives the same holes call for call; every call moves the object's random
stream on.
"""
from typing import Any, SupportsFloat, SupportsIndex, TypeAlias, TypeVar

import numpy as np
import pandas as pd

__all__ = ["MNAR", "MAR"]

# The project's version, the wheel's; the same in both modules.
__version__: str

# A frame comes back as a frame, any array (a memmap too) as a plain ndarray.
# A constrained type variable and not two overloads: without pandas stubs
# (Debian has none) mypy reads pd.DataFrame as Any, an overload taking Any
# makes every array call ambiguous, and mypy then answers Any. DataFrame is
# listed first on purpose: mypy keeps the narrowest matching constraint, so
# an array still gives ndarray when DataFrame is Any.
_Data = TypeVar("_Data", pd.DataFrame, np.ndarray[Any, Any])
# Whatever float() accepts without parsing text: floats, ints, NumPy scalars.
_Float: TypeAlias = SupportsFloat | SupportsIndex
# The classes build their objects in __new__; the stubs declare __init__
# all the same, since jedi (IPython, Jupyter) shows a constructor's
# parameters only from __init__. Type checkers accept either.

class MNAR:
    """Missing not at random: cells go by their own values or in shapes.

    Modes (any letter case): "GM" (default) removes in each column the value
    nearest to a target drawn around a quantile of the column; "MAX" / "MIN"
    the largest / smallest remaining value; "BLOCK" solid rectangles; "BLOB"
    clusters scattered around random centres. One cell per row (in BLOCK one
    whole column) is kept, so no row loses all its values.

    Objects hold a live random stream and cannot be pickled: to use one in
    another process, send its arguments and seed and build it there.
    """

    def __init__(
        self,
        mean: _Float | None = None,
        variance: _Float | None = None,
        block_size: tuple[_Float, _Float] | None = None,
        n_blobs: SupportsIndex | None = None,
        max_missing_per_column: _Float = 0.8,
        mode: str = "GM",
        random_seed: SupportsIndex | None = None,
    ) -> None:
        """Configure the generator; every parameter may be given by position.

        mean: GM only; the quantile of the column, 0 to 1, that targets are
            drawn around. None: 0.5, the median of the column's present values.
        variance: GM only; the targets' standard deviation as a fraction of
            the column's range. None: 0, always the quantile itself.
        block_size: BLOCK only; (width, height), the largest block as
            fractions of the columns and rows. None: (0.5, 0.5). A tuple.
        n_blobs: BLOB only; the number of blobs per pass. None: 3.
        max_missing_per_column: K, default 0.8; a call's rate is capped at
            K - K / columns.
        mode: "GM", "MAX", "MIN", "BLOCK" or "BLOB", default "GM".
        random_seed: an integer in [0, 2**64); None takes fresh entropy.

        Warns UserWarning "Mean/variance passed without passing a mode that
        supports it!" (likewise "Block size ...", "Number of Blobs ...") for a
        parameter the mode does not use. Raises ValueError "Unknown mode
        parameter: ..." for another mode; TypeError, ValueError or
        OverflowError, noted "while processing '<parameter>'", for an
        argument of the wrong kind (a list as block_size, a negative seed).
        """

    def __call__(self, data: _Data, missing_rate: _Float) -> _Data:
        """Return a copy of data with ceil(missing_rate * cells) new holes.

        data: a two-dimensional ndarray (a memmap too) or DataFrame; None,
            pd.NA and NaT cells count as missing (NaN).
        missing_rate: the share of all cells to remove; 0, negative or NaN
            removes nothing.

        Returns, by container: a float64 array (memmap included) -> a new
        float64 ndarray; any other array -> an object ndarray (numbers as
        floats, texts as str, a removed text "NaN"); a DataFrame -> a new
        DataFrame with str labels and a fresh RangeIndex, number columns
        float64 (nullable Int64/Float64/boolean too, NaN for missing), text
        columns object with None for a missing text.

        Labels come back as texts: texts as they are, integers in decimal,
        labels of any other kind or mix each as its str() (0.5 -> "0.5", a
        Timestamp -> "2024-01-01 00:00:00", ("a", 1) -> "('a', 1)").

        Warns UserWarning "Warning: Missing rate too high to ensure MAR
        properties! Maximum missing rate: {max}" and goes on with max = K -
        K / columns; in BLOB mode "Blobs placed {placed} of the {target}
        cells requested: blobs overlapped or reached cells that were already
        missing". A warning that the caller's filters turn into an error is
        raised as that exception (e.g. UserWarning).
        Raises TypeError "Unsupported type: ..." for another container;
        ValueError "data must be two-dimensional (rows, columns), got shape
        {shape}"; RuntimeError "N cells were requested but only M could be
        removed: no more can be removed from this data" (cells already
        missing, kept cells, zero blobs); RuntimeError "Already borrowed" when
        the object is used while one of its calls runs. InternalFailure (a
        BaseException) means a bug in gapwright itself.
        MemoryError names what could not be allocated: the data's cells, or
        in BLOB mode the blobs' state ("... blobs need ... lower n_blobs").
        """

class MAR:
    """Missing at random: target columns lose cells by another column.

    Each call shuffles the columns, makes the first ceil(rate * columns / K)
    of them targets, and pairs each target with its most correlated other
    column, the driver. Pass by pass each target loses the cell of the row
    whose driver value is the largest ("MAX"), the smallest ("MIN"), or
    nearest to a target drawn around a quantile of the column ("GM",
    default). "BLOCK" and "BLOB" are refused.

    Objects hold a live random stream and cannot be pickled: to use one in
    another process, send its arguments and seed and build it there.
    """

    def __init__(
        self,
        mean: _Float | None = None,
        variance: _Float | None = None,
        max_missing_per_column: _Float = 0.8,
        mode: str = "GM",
        random_seed: SupportsIndex | None = None,
    ) -> None:
        """Configure the generator; every parameter may be given by position.

        mean: GM only; the quantile of the column, 0 to 1, that targets are
            drawn around. None: 0.5, the median of the column's present values.
        variance: GM only; the targets' standard deviation as a fraction of
            the column's range. None: 0, always the quantile itself.
        max_missing_per_column: K, default 0.8; a call's rate is capped at
            K - K / columns, and a smaller K makes more target columns.
        mode: "GM", "MAX" or "MIN", default "GM".
        random_seed: an integer in [0, 2**64); None takes fresh entropy.

        Warns UserWarning "Mean/variance passed without passing a mode that
        supports it!" for mean or variance with MAX or MIN. Raises ValueError
        "Mode BLOCK not supported for MAR yet." (likewise BLOB), ValueError
        "Unknown mode parameter: ..." for another mode; TypeError or
        OverflowError, noted "while processing '<parameter>'", for an
        argument of the wrong kind (a text as mean, a negative seed).
        """

    def __call__(self, data: _Data, missing_rate: _Float) -> _Data:
        """Return a copy of data with ceil(missing_rate * cells) new holes.

        data: a two-dimensional ndarray (a memmap too) or DataFrame; None,
            pd.NA and NaT cells count as missing (NaN).
        missing_rate: the share of all cells to remove; 0, negative or NaN
            removes nothing.

        Returns, by container: a float64 array (memmap included) -> a new
        float64 ndarray; any other array -> an object ndarray (numbers as
        floats, texts as str, a removed text "NaN"); a DataFrame -> a new
        DataFrame with str labels and a fresh RangeIndex, number columns
        float64 (nullable Int64/Float64/boolean too, NaN for missing), text
        columns object with None for a missing text.

        Labels come back as texts: texts as they are, integers in decimal,
        labels of any other kind or mix each as its str() (0.5 -> "0.5", a
        Timestamp -> "2024-01-01 00:00:00", ("a", 1) -> "('a', 1)").

        Warns UserWarning "Warning: Missing rate too high to ensure MAR
        properties! Maximum missing rate: {max}" and goes on with max = K -
        K / columns. A warning that the caller's filters turn into an error
        is raised as that exception (e.g. UserWarning).
        Raises TypeError "Unsupported type: ..." for another container;
        ValueError "data must be two-dimensional (rows, columns), got shape
        {shape}"; RuntimeError "After 500000 iterations the desired amount of
        missing_rate has not been reached stopping now!" only when the target
        cannot be reached (too few present cells in the target columns, K
        above 1); RuntimeError "Already borrowed" when the object is used
        while one of its calls runs. InternalFailure (a BaseException) means
        a bug in gapwright itself.
        MemoryError names what could not be allocated (the data's cells).
        """
