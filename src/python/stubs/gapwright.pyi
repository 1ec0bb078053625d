"""Reproducible MAR and MNAR holes in NumPy arrays and pandas DataFrames."""
from typing import SupportsFloat, SupportsIndex, overload

import numpy as np
import pandas as pd

__all__ = ["MNAR", "MAR"]

class MNAR:
    """Missing not at random: cells go by their own values (GM, MAX, MIN) or in
    spatial patterns (BLOCK, BLOB)."""

    def __new__(
        cls,
        mean: SupportsFloat | None = None,
        variance: SupportsFloat | None = None,
        block_size: tuple[SupportsFloat, SupportsFloat] | None = None,
        n_blobs: SupportsIndex | None = None,
        max_missing_per_column: SupportsFloat = 0.8,
        mode: str = "GM",
        random_seed: SupportsIndex | None = None,
    ) -> "MNAR": ...
    @overload
    def __call__(self, data: pd.DataFrame, missing_rate: SupportsFloat) -> pd.DataFrame: ...
    @overload
    def __call__(self, data: np.ndarray, missing_rate: SupportsFloat) -> np.ndarray: ...

class MAR:
    """Missing at random: a target column loses cells by the values of its most
    correlated other column (modes GM, MAX, MIN)."""

    def __new__(
        cls,
        mean: SupportsFloat | None = None,
        variance: SupportsFloat | None = None,
        max_missing_per_column: SupportsFloat = 0.8,
        mode: str = "GM",
        random_seed: SupportsIndex | None = None,
    ) -> "MAR": ...
    @overload
    def __call__(self, data: pd.DataFrame, missing_rate: SupportsFloat) -> pd.DataFrame: ...
    @overload
    def __call__(self, data: np.ndarray, missing_rate: SupportsFloat) -> np.ndarray: ...
