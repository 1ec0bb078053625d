"""Outcomes of a few thousand calls through the public API, to compare two builds.

    PYTHONPATH=build /usr/bin/python3 tests/compare/cases.py --out dump.json

Every case builds one MAR or MNAR object, calls it once on generated data and
records what came back: a digest of the returned container, or the exception's
type and message, and the warnings issued. It then calls the same object on a
fixed small float array and records that outcome too: it shows where the
object's random stream stood after the first call. scripts/compare_builds.sh
runs this file under two builds and compares the dumps (tests/compare/diff_dumps.py).

Only the public API is used, so the same file runs against older builds. The
cases are the same on every run: data comes from numpy generators with fixed
seeds, and ids do not depend on the order of enumeration. Each case carries
tags naming what its data holds (nan, inf, none-cells, frame, ...) and how it
was called (class:MNAR, mode:blob, rate:0.5, ...), so that a comparison can
leave out the categories a change is declared to affect.
"""
import argparse
import hashlib
import json
import math
import os
import re
import sys
import tempfile
import time
import warnings
import zlib

import numpy as np
import pandas as pd

import gapwright

MISSING = "~missing"


# --- digests -------------------------------------------------------------------

def cell_text(cell):
    """Type and exact repr of one cell (floats repr round-trip)."""
    return f"{type(cell).__module__}.{type(cell).__qualname__}:{cell!r}"


def is_missing(cell):
    if cell is None or cell is pd.NA or cell is pd.NaT:
        return True
    if isinstance(cell, (float, np.floating)):
        return bool(np.isnan(cell))
    if isinstance(cell, (np.datetime64, np.timedelta64)):
        return bool(np.isnat(cell))
    return False


def frame_cell_text(cell):
    # A frame may mark a missing cell as None, NaN, NA or NaT: one token for all.
    return MISSING if is_missing(cell) else cell_text(cell)


def update_texts(h, texts):
    for t in texts:
        h.update(t.encode("utf-8", "backslashreplace"))
        h.update(b"\x1f")


def digest_array(h, a):
    h.update(f"ndarray {a.dtype.str} {a.shape}\n".encode())
    if a.dtype == object:
        update_texts(h, (cell_text(c) for c in a.ravel(order="C")))
    else:
        h.update(np.ascontiguousarray(a).tobytes())


def digest_frame(h, f):
    h.update(f"DataFrame {f.shape}\n".encode())
    update_texts(h, (cell_text(c) for c in f.columns))
    update_texts(h, (str(t) for t in f.dtypes))
    h.update(f"index {type(f.index).__name__}\n".encode())
    update_texts(h, (frame_cell_text(c) for c in f.index))
    for j in range(f.shape[1]):
        column = f.iloc[:, j]
        values = column.to_numpy() if column.dtype.kind in "fiub" else None
        if values is not None and values.dtype.kind in "fiub":
            if values.dtype.kind == "f":
                values = np.where(np.isnan(values), np.nan, values)
            h.update(np.ascontiguousarray(values).tobytes())
        else:
            update_texts(h, (frame_cell_text(c) for c in column.astype(object)))
        h.update(b"\x1e")


def digest(obj):
    h = hashlib.sha256()
    if isinstance(obj, pd.DataFrame):
        digest_frame(h, obj)
    elif isinstance(obj, np.ndarray):
        digest_array(h, obj)
    else:
        h.update(cell_text(obj).encode("utf-8", "backslashreplace"))
    return h.hexdigest()


def missing_count(obj):
    try:
        if isinstance(obj, pd.DataFrame):
            return int(obj.isna().to_numpy().sum())
        if isinstance(obj, np.ndarray):
            if obj.dtype == object:
                return int(sum(is_missing(c) or c == "NaN" for c in obj.ravel()))
            if obj.dtype.kind in "fc":
                return int(np.isnan(obj).sum())
            return 0
    except Exception:  # a summary only; the digest decides
        return None
    return None


def summary(obj):
    kind = type(obj).__name__
    shape = getattr(obj, "shape", None)
    dtype = getattr(obj, "dtype", None)
    text = f"{kind} {tuple(shape) if shape is not None else ''}"
    if dtype is not None:
        text += f" {dtype}"
    missing = missing_count(obj)
    if missing is not None:
        text += f", {missing} missing"
    return text


# --- one call --------------------------------------------------------------------

def outcome(fn, keep=False):
    """Result digest or exception, with the warnings the call issued. With keep,
    (record, value) where value is None if the call raised."""
    value = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = fn()
            record = {"kind": "result", "digest": digest(value), "summary": summary(value)}
        except KeyboardInterrupt:
            raise
        except BaseException as exc:  # InternalFailure is a BaseException
            record = {"kind": "raised", "type": type(exc).__name__, "message": str(exc)}
            notes = getattr(exc, "__notes__", None)
            if notes:
                record["notes"] = [str(n) for n in notes]
    record["warnings"] = [[w.category.__name__, str(w.message)] for w in caught]
    return (record, value) if keep else record


def probe_data():
    return np.random.default_rng(20240611).normal(size=(12, 4))


PROBE_RATE = 0.2


# --- data ------------------------------------------------------------------------

def stable_seed(*parts):
    return zlib.crc32("/".join(map(str, parts)).encode())


def normal(rng, rows, cols):
    return rng.normal(size=(rows, cols))


def sprinkle(rng, a, share, values):
    """Put values (cycled) into about share of the cells, at least one when there are cells."""
    if a.size == 0:
        return a
    n = max(1, int(round(share * a.size)))
    where = rng.choice(a.size, size=n, replace=False)
    rows, cols = np.unravel_index(where, a.shape)
    for i, (r, c) in enumerate(zip(rows, cols)):
        a[r, c] = values[i % len(values)]
    return a


WORDS = np.array(["red", "green", "blue", "amber", "teal", "ochre", "umber", "slate",
                  "nan-like", "Zed", "éclair", "", " ", "10", "9", "-1.5"], dtype=object)


def text_column(rng, rows, vocabulary=8):
    return WORDS[rng.integers(0, vocabulary, size=rows)].astype(object)


def object_array(columns, rows):
    a = np.empty((rows, len(columns)), dtype=object)
    for j, column in enumerate(columns):
        for i in range(rows):
            a[i, j] = column[i]
    return a


def number_cells(rng, rows):
    """Python floats and ints, the way a hand-made object array holds numbers."""
    values = rng.normal(size=rows) * 10
    return [int(v) if i % 3 == 0 else float(v) for i, v in enumerate(values)]


def mixed_cells(rng, rows):
    """Numbers first, then a text: the column turns to text after some numbers."""
    cells = number_cells(rng, rows)
    if rows:
        cut = int(rng.integers(0, rows))
        cells[cut] = str(WORDS[cut % 8])
        for i in range(cut + 1, rows):
            if rng.random() < 0.4:
                cells[i] = str(WORDS[i % 8])
    return cells


def bool_cells(rng, rows):
    return [bool(v) for v in rng.integers(0, 2, size=rows)]


def with_none(rng, cells, share=0.2):
    cells = list(cells)
    for i in range(len(cells)):
        if rng.random() < share:
            cells[i] = None
    if cells and not any(c is None for c in cells):
        cells[int(rng.integers(0, len(cells)))] = None
    return cells


def with_nan(rng, cells, share=0.2):
    cells = list(cells)
    for i in range(len(cells)):
        if rng.random() < share:
            cells[i] = math.nan
    return cells


# Each kind: (maker(rng, rows, cols, context) -> data, tags of its data).

def k_float(rng, rows, cols, ctx):
    return normal(rng, rows, cols)


def k_float_nan(rng, rows, cols, ctx):
    return sprinkle(rng, normal(rng, rows, cols), 0.08, [np.nan])


def k_float_inf(rng, rows, cols, ctx):
    return sprinkle(rng, normal(rng, rows, cols), 0.05, [np.inf, -np.inf])


def k_float_nan_inf(rng, rows, cols, ctx):
    return sprinkle(rng, normal(rng, rows, cols), 0.1, [np.nan, np.inf, np.nan, -np.inf])


def k_float_ties(rng, rows, cols, ctx):
    return rng.integers(0, 4, size=(rows, cols)).astype(np.float64)


# Ties as real tables have them: rounded measurements (with both zeros, as
# rounding gives them), small counts, one value through most of a column, and
# a cluster of tiny values far from the rest, whose distances to a sample
# among the rest round together.
def k_float_round3(rng, rows, cols, ctx):
    return np.round(normal(rng, rows, cols), 3)


def k_float_round1(rng, rows, cols, ctx):
    return np.round(normal(rng, rows, cols), 1)


def k_float_digits(rng, rows, cols, ctx):
    return rng.integers(0, 10, size=(rows, cols)).astype(np.float64)


def k_float_mostly_one(rng, rows, cols, ctx):
    a = normal(rng, rows, cols)
    a[rng.random((rows, cols)) < 0.9] = 0.25
    return a


def k_float_far_cluster(rng, rows, cols, ctx):
    far = rng.random((rows, cols)) < 0.45
    tiny = rng.integers(1, 1000, size=(rows, cols)) * 1e-20
    return np.where(far, tiny, 1e8 + 1e6 * normal(rng, rows, cols))


def k_float_constant_column(rng, rows, cols, ctx):
    a = normal(rng, rows, cols)
    if cols:
        a[:, cols // 2] = 2.5
    return a


def k_float_huge(rng, rows, cols, ctx):
    # Ranges that overflow: widths of 1e308 columns.
    return normal(rng, rows, cols) * 1e308


def k_float32(rng, rows, cols, ctx):
    return normal(rng, rows, cols).astype(np.float32)


def k_int64(rng, rows, cols, ctx):
    return rng.integers(-50, 50, size=(rows, cols), dtype=np.int64)


def k_int32(rng, rows, cols, ctx):
    return rng.integers(0, 7, size=(rows, cols), dtype=np.int32)


def k_bool(rng, rows, cols, ctx):
    return rng.integers(0, 2, size=(rows, cols)).astype(bool)


def k_fortran(rng, rows, cols, ctx):
    return np.asfortranarray(normal(rng, rows, cols))


def k_strided(rng, rows, cols, ctx):
    return normal(rng, 2 * rows, cols + 1)[::2, ::-1][:, :cols]


def k_memmap(rng, rows, cols, ctx):
    path = os.path.join(ctx["tmp"], f"memmap-{rows}x{cols}-{len(os.listdir(ctx['tmp']))}.bin")
    m = np.memmap(path, dtype=np.float64, mode="w+", shape=(rows, cols))
    m[:] = normal(rng, rows, cols)
    m.flush()
    return np.memmap(path, dtype=np.float64, mode="r", shape=(rows, cols))


def k_object_numbers(rng, rows, cols, ctx):
    return object_array([number_cells(rng, rows) for _ in range(cols)], rows)


def k_object_text(rng, rows, cols, ctx):
    columns = [text_column(rng, rows) if j % 3 == 1 else number_cells(rng, rows)
               for j in range(cols)]
    return object_array(columns, rows)


def k_object_text_nan(rng, rows, cols, ctx):
    columns = [with_nan(rng, text_column(rng, rows)) if j % 2 == 0 else
               with_nan(rng, number_cells(rng, rows)) for j in range(cols)]
    return object_array(columns, rows)


def k_object_mixed(rng, rows, cols, ctx):
    columns = [mixed_cells(rng, rows) if j % 2 == 0 else number_cells(rng, rows)
               for j in range(cols)]
    return object_array(columns, rows)


def k_object_bools(rng, rows, cols, ctx):
    return object_array([bool_cells(rng, rows) if j % 2 == 0 else number_cells(rng, rows)
                         for j in range(cols)], rows)


def k_object_none(rng, rows, cols, ctx):
    columns = [with_none(rng, text_column(rng, rows)) if j % 2 == 0 else
               with_none(rng, number_cells(rng, rows)) for j in range(cols)]
    return object_array(columns, rows)


def make_frame(rows, columns, labels=None):
    if not columns:
        return pd.DataFrame(index=pd.RangeIndex(rows))
    f = pd.concat([pd.Series(c, name=j) if isinstance(c, pd.Series) else
                   pd.Series(c, name=j, dtype=None if len(c) else np.float64)
                   for j, c in enumerate(columns)], axis=1)
    f.columns = labels if labels is not None else [f"c{j}" for j in range(len(columns))]
    return f


def float_series(rng, rows):
    return pd.Series(rng.normal(size=rows))


def k_frame_float(rng, rows, cols, ctx):
    return make_frame(rows, [float_series(rng, rows) for _ in range(cols)])


def k_frame_float_nan(rng, rows, cols, ctx):
    return make_frame(rows, [pd.Series(sprinkle(rng, rng.normal(size=(rows, 1)), 0.1,
                                                [np.nan])[:, 0]) for _ in range(cols)])


def k_frame_text(rng, rows, cols, ctx):
    return make_frame(rows, [pd.Series(text_column(rng, rows), dtype=object) if j % 4 == 3
                             else float_series(rng, rows) for j in range(cols)])


def text_frame(rng, rows, cols, vocabulary):
    texts = np.array([f"t{k:04d}" for k in range(vocabulary)], dtype=object)
    return make_frame(rows, [pd.Series(texts[rng.integers(0, vocabulary, size=rows)],
                                       dtype=object) if j % 2 == 1
                             else float_series(rng, rows) for j in range(cols)])


def k_frame_text5(rng, rows, cols, ctx):
    return text_frame(rng, rows, cols, 5)


def k_frame_text5000(rng, rows, cols, ctx):
    return text_frame(rng, rows, cols, 5000)


def k_frame_text_nan(rng, rows, cols, ctx):
    return make_frame(rows, [pd.Series(with_nan(rng, text_column(rng, rows)), dtype=object)
                             if j % 3 == 0 else float_series(rng, rows) for j in range(cols)])


def k_frame_text_none(rng, rows, cols, ctx):
    return make_frame(rows, [pd.Series(with_none(rng, text_column(rng, rows)), dtype=object)
                             if j % 3 == 0 else float_series(rng, rows) for j in range(cols)])


def k_frame_ints(rng, rows, cols, ctx):
    return make_frame(rows, [pd.Series(rng.integers(0, 9, size=rows)) if j % 2 == 0
                             else float_series(rng, rows) for j in range(cols)])


def extension_column(rng, rows, j, with_na):
    which = j % 4
    if which == 0:
        values = list(text_column(rng, rows, 5))
        if with_na:
            values = with_none(rng, values)
        return pd.Series(pd.Categorical(values))
    if which == 1:
        stamps = pd.to_datetime(rng.integers(1_500_000_000, 1_700_000_000, size=rows), unit="s")
        s = pd.Series(stamps)
        if with_na and rows:
            s[rng.random(rows) < 0.2] = pd.NaT
            s.iloc[int(rng.integers(0, rows))] = pd.NaT
        return s
    if which == 2:
        s = pd.Series(rng.integers(-20, 20, size=rows), dtype="Int64")
        if with_na and rows:
            s[rng.random(rows) < 0.2] = pd.NA
            s.iloc[int(rng.integers(0, rows))] = pd.NA
        return s
    return float_series(rng, rows)


def k_frame_extension(rng, rows, cols, ctx):
    return make_frame(rows, [extension_column(rng, rows, j, False) for j in range(cols)])


def nullable_column(rng, rows, j):
    which = j % 3
    if which == 0:
        s = pd.Series(rng.normal(size=rows), dtype="Float64")
    elif which == 1:
        s = pd.Series(rng.integers(0, 2, size=rows).astype(bool), dtype="boolean")
    else:
        s = pd.Series(rng.integers(100, 200, size=rows), dtype="Int64")
    if rows:
        s[rng.random(rows) < 0.15] = pd.NA
        s.iloc[int(rng.integers(0, rows))] = pd.NA
    return s


def k_frame_extension_na(rng, rows, cols, ctx):
    return make_frame(rows, [extension_column(rng, rows, j, True) for j in range(cols)])


def k_frame_nullable_na(rng, rows, cols, ctx):
    return make_frame(rows, [nullable_column(rng, rows, j) if j % 2 == 0
                             else float_series(rng, rows) for j in range(cols)])


def k_frame_object_mixed(rng, rows, cols, ctx):
    return make_frame(rows, [pd.Series(mixed_cells(rng, rows), dtype=object) if j % 2 == 0
                             else float_series(rng, rows) for j in range(cols)])


def k_frame_repeated_labels(rng, rows, cols, ctx):
    columns = [pd.Series(text_column(rng, rows), dtype=object) if j % 3 == 2
               else float_series(rng, rows) for j in range(cols)]
    return make_frame(rows, columns, labels=[f"x{j % 2}" for j in range(cols)])


def k_frame_odd_labels(rng, rows, cols, ctx):
    f = make_frame(rows, [float_series(rng, rows) for _ in range(cols)],
                   labels=[(j * 7) % 11 for j in range(cols)] if cols else None)
    f.index = pd.Index([f"r{i}" for i in range(rows)], dtype=object)
    return f


KINDS = {
    "float": (k_float, {"array", "float"}),
    "float-nan": (k_float_nan, {"array", "float", "nan"}),
    "float-inf": (k_float_inf, {"array", "float", "inf"}),
    "float-nan-inf": (k_float_nan_inf, {"array", "float", "nan", "inf"}),
    "float-ties": (k_float_ties, {"array", "float", "ties"}),
    "float-constant": (k_float_constant_column, {"array", "float", "ties", "constant-column"}),
    "float-round3": (k_float_round3, {"array", "float", "ties", "rounded"}),
    "float-round1": (k_float_round1, {"array", "float", "ties", "rounded"}),
    "float-digits": (k_float_digits, {"array", "float", "ties"}),
    "float-mostly-one": (k_float_mostly_one, {"array", "float", "ties"}),
    "float-far-cluster": (k_float_far_cluster, {"array", "float", "ties", "huge-range"}),
    "float-huge": (k_float_huge, {"array", "float", "huge-range"}),
    "float32": (k_float32, {"array", "float32"}),
    "int64": (k_int64, {"array", "int", "ties"}),
    "int32": (k_int32, {"array", "int", "ties"}),
    "bool": (k_bool, {"array", "bool", "ties"}),
    "fortran": (k_fortran, {"array", "float", "fortran"}),
    "strided": (k_strided, {"array", "float", "strided"}),
    "memmap": (k_memmap, {"array", "float", "memmap"}),
    "object-numbers": (k_object_numbers, {"array", "object"}),
    "object-text": (k_object_text, {"array", "object", "text"}),
    "object-text-nan": (k_object_text_nan, {"array", "object", "text", "nan"}),
    "object-mixed": (k_object_mixed, {"array", "object", "text", "mixed-text-numbers"}),
    "object-bools": (k_object_bools, {"array", "object", "bool"}),
    "object-none": (k_object_none, {"array", "object", "text", "none-cells"}),
    "frame-float": (k_frame_float, {"frame", "float"}),
    "frame-float-nan": (k_frame_float_nan, {"frame", "float", "nan"}),
    "frame-text": (k_frame_text, {"frame", "float", "text"}),
    "frame-text-nan": (k_frame_text_nan, {"frame", "float", "text", "nan"}),
    "frame-text-none": (k_frame_text_none, {"frame", "float", "text", "none-cells"}),
    "frame-text5": (k_frame_text5, {"frame", "float", "text", "ties"}),
    "frame-text5000": (k_frame_text5000, {"frame", "float", "text", "ties"}),
    "frame-ints": (k_frame_ints, {"frame", "float", "int"}),
    "frame-extension": (k_frame_extension,
                        {"frame", "float", "category", "datetime", "nullable"}),
    "frame-extension-na": (k_frame_extension_na,
                           {"frame", "float", "category", "datetime", "nullable",
                            "none-cells", "pd-na", "nat"}),
    "frame-nullable-na": (k_frame_nullable_na, {"frame", "float", "nullable", "pd-na"}),
    "frame-object-mixed": (k_frame_object_mixed, {"frame", "float", "text",
                                                  "mixed-text-numbers"}),
    "frame-repeated-labels": (k_frame_repeated_labels, {"frame", "float", "text",
                                                        "repeated-labels"}),
    "frame-odd-labels": (k_frame_odd_labels, {"frame", "float", "odd-labels"}),
}

SHAPES = [(1, 1), (1, 4), (2, 1), (2, 2), (3, 5), (4, 3), (5, 1), (7, 2), (8, 8), (12, 3),
          (17, 6), (23, 11), (31, 4), (40, 2), (50, 12), (64, 1), (77, 40), (99, 7),
          (128, 20), (150, 3), (200, 40), (257, 5), (300, 9)]
EMPTY_SHAPES = [(0, 0), (0, 3), (4, 0)]

# The main kinds see every shape; the others a spread of them.
FULL_KINDS = ("float", "float-nan", "object-text", "frame-text")
SHAPES_PER_KIND = 8


def data_specs():
    """(kind, rows, cols) triples, in a fixed order."""
    specs = []
    for kind in KINDS:
        if kind in FULL_KINDS:
            shapes = SHAPES
        else:
            pick = np.random.default_rng(stable_seed("shapes", kind)).choice(
                len(SHAPES), size=SHAPES_PER_KIND, replace=False)
            shapes = [SHAPES[i] for i in sorted(pick)]
        specs += [(kind, r, c) for r, c in shapes]
    for kind in ("float", "int64", "object-text", "frame-float", "frame-text"):
        specs += [(kind, r, c) for r, c in EMPTY_SHAPES]
    return specs


# Data that is not a table: what each build does with it is recorded all the same.
def odd_inputs():
    rng = np.random.default_rng(5)
    return {
        "1d": (rng.normal(size=6), {"array", "not-2d"}),
        "0d": (np.array(1.5), {"array", "not-2d"}),
        "3d": (rng.normal(size=(3, 2, 2)), {"array", "not-2d"}),
        "list": ([[1.0, 2.0], [3.0, 4.0]], {"unsupported"}),
        "series": (pd.Series([1.0, 2.0, 3.0]), {"unsupported"}),
    }


# --- generators and calls -------------------------------------------------------

RATES = (0.0, 0.03, 0.2, 0.5, 0.95)
SEEDS = (0, 1, 7, 42, 2024, 99991, 2**31 - 1, 2**32 + 5, 2**63 + 11)


def configs():
    """(class name, constructor arguments, tags) of every generator tried."""
    out = []

    def add(cls, mode, tags=(), **kwargs):
        out.append((cls, dict(mode=mode, **kwargs), {f"class:{cls}", f"mode:{mode.lower()}",
                                                     *tags}))

    for cls in ("MAR", "MNAR"):
        add(cls, "gm")
        add(cls, "GM", mean=0.0)
        add(cls, "gm", mean=0.25)
        add(cls, "gm", mean=0.75, variance=0.1)
        add(cls, "gm", variance=0.1)
        add(cls, "gm", variance=1.0)
        add(cls, "gm", ("mean-past-end",), mean=1.0)
        add(cls, "gm", ("mean-past-end",), mean=1.5)
        add(cls, "gm", mean=-0.5, variance=0.1)
        add(cls, "gm", ("nan-param",), variance=math.nan)
        add(cls, "gm", max_missing_per_column=0.3)
        add(cls, "gm", max_missing_per_column=1.0)
        add(cls, "gm", max_missing_per_column=1.2)
        for mode in ("max", "min"):
            add(cls, mode)
            add(cls, mode.upper(), max_missing_per_column=0.3)
            add(cls, mode, max_missing_per_column=1.0)
            add(cls, mode, max_missing_per_column=1.2)
        add(cls, "Max", ("unused-param",), mean=0.3)
        add(cls, "min", ("unused-param",), variance=0.1)
    add("MNAR", "block")
    add("MNAR", "BLOCK", block_size=(0.2, 0.3))
    add("MNAR", "block", block_size=(1.0, 1.0))
    add("MNAR", "block", block_size=(0.05, 0.05))
    add("MNAR", "block", block_size=(0.5, 0.1), max_missing_per_column=0.3)
    add("MNAR", "block", max_missing_per_column=1.2)
    add("MNAR", "block", ("unused-param",), mean=0.5, n_blobs=2)
    add("MNAR", "blob")
    add("MNAR", "BLOB", n_blobs=1)
    add("MNAR", "blob", n_blobs=2)
    add("MNAR", "blob", n_blobs=10)
    add("MNAR", "blob", n_blobs=0)
    add("MNAR", "blob", max_missing_per_column=0.3)
    add("MNAR", "blob", n_blobs=4, max_missing_per_column=1.2)
    add("MNAR", "blob", ("unused-param",), variance=0.1, block_size=(0.3, 0.3))
    return out


# Generators the constructor refuses: tried on one small table each.
REFUSED = [("MAR", {"mode": "block"}), ("MAR", {"mode": "blob"}),
           ("MNAR", {"mode": "median"}), ("MAR", {"mode": ""})]


def config_label(cls, kwargs):
    parts = [cls, kwargs["mode"]]
    parts += [f"{k}={v}" for k, v in sorted(kwargs.items()) if k != "mode"]
    return ",".join(parts)


def rate_text(rate):
    return f"{rate:g}"


def spec_label(kind, rows, cols):
    return f"{kind}:{rows}x{cols}"


class Case:
    def __init__(self, cls, kwargs, seed, data_key, rate, tags, warn_filter="always"):
        self.cls, self.kwargs, self.seed, self.data_key = cls, kwargs, seed, data_key
        self.rate, self.warn_filter = rate, warn_filter
        self.tags = set(tags) | {f"rate:{rate_text(rate)}"}
        extra = "" if warn_filter == "always" else f"/warnings={warn_filter}"
        self.id = (f"{config_label(cls, kwargs)}/seed={seed}/{data_key}"
                   f"/rate={rate_text(rate)}{extra}")


def is_plain(kwargs):
    return len(kwargs) == 1 and kwargs["mode"].islower()


# Each generator with extra arguments meets this many of the data sets.
SPECS_PER_CONFIG = 40


def enumerate_cases():
    cases = []
    specs = data_specs()
    all_configs = configs()
    # The plain generator of every mode meets every data set; the others a
    # spread of them. Rates and seeds cycle, so each meets all of them.
    for i, (cls, kwargs, ctags) in enumerate(all_configs):
        if is_plain(kwargs):
            chosen = range(len(specs))
        else:
            chosen = sorted(np.random.default_rng(stable_seed("specs", i)).choice(
                len(specs), size=SPECS_PER_CONFIG, replace=False))
        for j in chosen:
            kind, rows, cols = specs[j]
            rate = RATES[(i + j) % len(RATES)]
            seed = SEEDS[(3 * i + j) % len(SEEDS)]
            tags = ctags | KINDS[kind][1] | ({"empty"} if rows * cols == 0 else set())
            cases.append(Case(cls, kwargs, seed, spec_label(kind, rows, cols), rate, tags))
    # Every rate and several seeds for the plain generator of each mode.
    plain = [(cls, kw, t) for cls, kw, t in all_configs if is_plain(kw)]
    sweep = [("float", 9, 4), ("float", 60, 7), ("float-ties", 33, 5), ("frame-text", 45, 8),
             ("object-text", 20, 6), ("float-nan", 120, 10)]
    for cls, kwargs, ctags in plain:
        for kind, rows, cols in sweep:
            for rate in RATES:
                for seed in (3, 11, 2**40):
                    cases.append(Case(cls, kwargs, seed, spec_label(kind, rows, cols), rate,
                                      ctags | KINDS[kind][1]))
    # Long columns, where the choices take their large-data paths (selection
    # around a sample, huge-page buffers, frames filled in parallel).
    long = [("float", 70000, 3), ("float-nan", 140000, 2), ("float-ties", 70000, 3),
            ("frame-text", 70000, 4), ("frame-repeated-labels", 70000, 4),
            ("frame-extension", 70000, 4),
            # Ties of every kind, long enough for runs of thousands of equal
            # values and crowded cells in the sort.
            ("float-round3", 70000, 3), ("float-round1", 70000, 3), ("float-round1", 140000, 2),
            ("float-digits", 70000, 3), ("float-mostly-one", 70000, 3),
            ("float-far-cluster", 70000, 3), ("frame-text5", 70000, 4),
            ("frame-text5000", 70000, 4)]
    spread = [(cls, dict(kwargs, variance=0.1), t) for cls, kwargs, t in plain
              if kwargs["mode"] == "gm"]
    for cls, kwargs, ctags in plain + spread:
        for kind, rows, cols in long:
            for rate in (0.2, 0.5):
                cases.append(Case(cls, kwargs, 13, spec_label(kind, rows, cols), rate,
                                  ctags | KINDS[kind][1] | {"long"}))
    # One object, called again and again: the stream moves across calls.
    for cls, kwargs, ctags in plain:
        cases.append(Case(cls, kwargs, 5, "sequence:float:30x6", 0.2,
                          ctags | KINDS["float"][1] | {"repeated-calls"}))
    # Data that is not a table, and warnings that the caller turns into errors.
    for cls, kwargs, ctags in plain:
        for name, (_, dtags) in odd_inputs().items():
            cases.append(Case(cls, kwargs, 8, f"odd:{name}", 0.2, ctags | dtags))
        cases.append(Case(cls, kwargs, 9, spec_label("float", 20, 4), 0.95,
                          ctags | KINDS["float"][1] | {"warnings-as-errors"}, "error"))
        cases.append(Case(cls, dict(kwargs, variance=0.1) if kwargs["mode"] != "gm"
                          else dict(kwargs, block_size=(0.5, 0.5)), 9,
                          spec_label("float", 20, 4), 0.2,
                          ctags | KINDS["float"][1] | {"warnings-as-errors", "unused-param"},
                          "error"))
    for cls, kwargs in REFUSED:
        cases.append(Case(cls, kwargs, 1, spec_label("float", 6, 3), 0.2,
                          {f"class:{cls}", f"mode:{kwargs['mode'].lower()}", "refused",
                           *KINDS["float"][1]}))
    ids = [c.id for c in cases]
    assert len(ids) == len(set(ids)), "case ids must be unique"
    return cases


class DataStore:
    """Builds each input once; builds it again if a call changed it."""

    def __init__(self, tmp):
        self.ctx = {"tmp": tmp}
        self.cache = {}

    def build(self, key):
        if key.startswith("odd:"):
            return odd_inputs()[key[4:]][0]
        if key.startswith("sequence:"):
            key = key[len("sequence:"):]
        kind, shape = key.split(":")
        rows, cols = map(int, shape.split("x"))
        rng = np.random.default_rng(stable_seed(kind, rows, cols))
        return KINDS[kind][0](rng, rows, cols, self.ctx)

    def get(self, key):
        if key not in self.cache:
            data = self.build(key)
            self.cache[key] = (data, digest(data))
        return self.cache[key]

    def check_unchanged(self, key):
        data, before = self.cache[key]
        if digest(data) != before:
            del self.cache[key]
            return False
        return True


def under_filter(case, fn):
    """fn() with the case's warning filter in force (outcome() records otherwise)."""
    if case.warn_filter == "always":
        return fn
    def call():
        with warnings.catch_warnings():
            warnings.simplefilter(case.warn_filter)
            return fn()
    return call


def run_case(case, store):
    cls = getattr(gapwright, case.cls)
    record = {"tags": sorted(case.tags)}
    made, obj = outcome(under_filter(case, lambda: cls(random_seed=case.seed, **case.kwargs)),
                        keep=True)
    record["make"] = {k: v for k, v in made.items() if k not in ("digest", "summary")}
    if made["kind"] == "raised":
        return record
    data, _ = store.get(case.data_key)
    calls = 4 if case.data_key.startswith("sequence:") else 1
    record["calls"] = [outcome(under_filter(case, lambda: obj(data, case.rate)))
                       for _ in range(calls)]
    if not case.data_key.startswith("odd:"):
        record["input_unchanged"] = store.check_unchanged(case.data_key)
    record["probe"] = outcome(lambda: obj(probe_data(), PROBE_RATE))
    return record


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", help="write the dump here (JSON)")
    parser.add_argument("--only", help="run only cases whose id matches this regular expression")
    parser.add_argument("--list", action="store_true", help="print ids and tags, run nothing")
    args = parser.parse_args(argv)

    cases = enumerate_cases()
    if args.only:
        pattern = re.compile(args.only)
        cases = [c for c in cases if pattern.search(c.id)]
    if args.list:
        for c in cases:
            print(c.id, " ".join(sorted(c.tags)))
        return 0
    if not args.out:
        parser.error("--out is required unless --list is given")

    start = time.perf_counter()
    results = {}
    with tempfile.TemporaryDirectory(prefix="gapwright-cases-") as tmp:
        store = DataStore(tmp)
        for case in cases:
            results[case.id] = run_case(case, store)
    elapsed = time.perf_counter() - start
    about = {
        "module": os.path.dirname(os.path.abspath(gapwright.__file__)),
        "numpy": np.__version__,
        "pandas": pd.__version__,
        "seconds": round(elapsed, 1),
    }
    # One case per line, so that two dumps also compare with diff.
    with open(args.out, "w") as f:
        f.write('{"about": ' + json.dumps(about, sort_keys=True) + ',\n"cases": {\n')
        f.write(",\n".join(f"{json.dumps(k)}: {json.dumps(v, sort_keys=True)}"
                           for k, v in results.items()))
        f.write("\n}}\n")
    print(f"{len(results)} cases in {elapsed:.1f} s -> {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
