"""Label encoding of text columns, with a picklable record of the encoding."""
from typing import Any, TypeVar

import numpy as np
import pandas as pd

__all__ = ["Encoder"]

# The project's version, the wheel's; the same in both modules.
__version__: str

# DataFrame first: see the same type variable in gapwright's stubs.
_Data = TypeVar("_Data", pd.DataFrame, np.ndarray[Any, Any])

class Encoder:
    """Turns text columns into float codes and back, and remembers how.

    A column with any cell that is not a number is a text column: its
    distinct texts get the codes 0, 1, 2, ... in byte order; missing cells
    (NaN, None, pd.NA, NaT) become NaN. The encoding of the last encode()
    is kept for decode() and travels with pickle and copy.
    """

    def __init__(self, encoding: str | None = None) -> None:
        """encoding: None (default) or "label", the only strategy.

        Raises ValueError "{encoding} is not a supported encoding strategy
        for strings!" for another text, TypeError (noted "while processing
        'encoding'") for something that is not a str.
        """

    def encode(self, obj: _Data) -> tuple[_Data, list[int] | None]:
        """Return (codes, text column indices) and remember the encoding.

        obj: a two-dimensional ndarray (a memmap too) or DataFrame.
        codes: a new float64 ndarray, or a DataFrame with float64 columns,
            str labels and a fresh RangeIndex; texts replaced by their codes.
        indices: the text columns, ascending; None for a float64 array,
            which also forgets an earlier encoding.
        Labels come back as texts: texts as they are, integers in decimal,
        labels of any other kind or mix each as its str() (0.5 -> "0.5").

        Raises TypeError "Unsupported type: ..." for another container,
        ValueError "data must be two-dimensional (rows, columns), got shape
        {shape}", RuntimeError "Already borrowed" when the object is used
        while one of its calls runs; MemoryError naming what could not be
        allocated (the data's cells).
        """

    def decode(self, obj: _Data) -> _Data:
        """Return a copy of obj with the remembered columns' codes as texts.

        obj: an ndarray or DataFrame of the shape that was encoded.
        Returns an object ndarray (numbers as floats, a missing text "NaN")
        or a DataFrame (text columns object, a missing text None); a code
        without text comes back missing. With nothing remembered: the codes
        as numbers, a float64 ndarray or DataFrame, as encode() gives them.

        Raises TypeError "Unsupported type: ..." for another container,
        ValueError "data must be two-dimensional (rows, columns), got shape
        {shape}", RuntimeError "Already mutably borrowed" during an encode()
        or __setstate__() of the same object.
        """

    def __getstate__(self) -> bytes:
        """The remembered encoding as bytes, for pickle and copy."""

    def __setstate__(self, state: bytes) -> None:
        """Replace the remembered encoding by one from __getstate__().

        Raises TypeError for anything but bytes; ValueError "failed to
        unpickle Quillmender: ..." for bytes that do not hold a state, in
        which case the object keeps what it had.
        """
