"""The generators written as plain Python loops over a list of rows, drawing
from stream_reference.Stream: every pass scans every chosen column, every
block is checked cell by cell, every blob grows cell by cell. Slow; for the
small known-answer cases only. Each returns the matrix with its holes; MAR
raises Stuck where it gives up."""
import math
import struct

import numpy as np

from stream_reference import Stream


def order_key(x):
    """The IEEE 754 total order as an integer: -NaN < -inf < ... < -0 < +0 < ... < +NaN."""
    bits = struct.unpack("<q", struct.pack("<d", x))[0]
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


def replaces(mode, current, candidate, sample):
    """True when the candidate beats the current best (ties keep the current)."""
    if mode == "gm":
        # Products, not powers: a square past the largest double is inf, not
        # an OverflowError.
        d, e = current - sample, candidate - sample
        return order_key(d * d) > order_key(e * e)
    if mode == "max":
        return order_key(candidate) > order_key(current)
    return order_key(current) > order_key(candidate)


def index_of(x):
    """A draw as an index: negative and NaN give 0."""
    return 0 if not x > 0 else int(math.floor(x))


def capped_target(rate, k, rows, cols):
    """(rate after the cap K - K / cols, target count ceil(rate * cells))."""
    top = k - k / cols if cols else -math.inf
    if rate > top:
        rate = top
    return rate, index_of(math.ceil(rate * float(rows * cols)) if rate == rate else 0)


def distribution(x, mean, var):
    """Per column: centre at the `mean` quantile of the sorted present
    values (two neighbours averaged for an even count), width var * range;
    a NaN width (0 x inf, inf - inf) is none. A column without a present
    value has a NaN centre."""
    out = []
    for c in range(len(x[0])):
        v = sorted((row[c] for row in x if not math.isnan(row[c])), key=order_key)
        n = len(v)
        if n == 0:
            out.append((math.nan, 0.0))
            continue
        k = index_of(math.floor(mean * n))
        if n % 2 == 1 or k == 0:
            centre = v[min(k, n - 1)]
        else:
            k = min(k, n)
            centre = (v[k - 1] + v[min(k, n - 1)]) * 0.5
        width = var * (v[-1] - v[0])
        out.append((centre, 0.0 if math.isnan(width) else width))
    return out


def best_row(x, column, compared, sample, mode, skip):
    """The row whose `compared` value wins among the rows where `column` is
    present and `skip(row)` is false; the earliest on ties."""
    best = None
    for r, row in enumerate(x):
        if math.isnan(row[column]) or skip(r):
            continue
        if best is None or replaces(mode, x[best][compared], row[compared], sample):
            best = r
    return best


def fix(stream, rows, cols, mode):
    """The protected column of every row: one for all rows in BLOCK mode."""
    if mode == "block":
        return [stream.uniform_below(cols)] * rows
    return [stream.uniform_below(cols) for _ in range(rows)]


def mnar(stream, data, rate, mode="gm", mean=0.5, variance=0.0, block_size=(0.5, 0.5), n_blobs=3,
         max_missing_per_column=0.8):
    x = [list(map(float, row)) for row in data]
    rows, cols = len(x), len(x[0])
    _, target = capped_target(rate, max_missing_per_column, rows, cols)
    gauss = distribution(x, mean, variance) if mode == "gm" else None
    fixed = fix(stream, rows, cols, mode)
    removed = 0
    while removed < target:
        remaining = target - removed
        if mode == "block":
            cells = block_pass(stream, x, fixed, remaining, block_size)
        elif mode == "blob":
            cells = blob_pass(stream, x, fixed, remaining, n_blobs)
        else:
            chosen = stream.reservoir_pick(0, cols, remaining) if remaining < cols else range(cols)
            samples = [stream.normal(*gauss[c]) if gauss else 0.0 for c in chosen]
            cells = []
            for c, s in zip(chosen, samples):
                r = best_row(x, c, c, s, mode, lambda r: fixed[r] == c)
                if r is not None:
                    cells.append((r, c))
            assert cells, "no cell left: not a case for this reference"
        for r, c in cells:
            x[r][c] = math.nan
        removed += len(cells)
    return np.array(x)


def block_pass(stream, x, fixed, remaining, block_size):
    rows, cols = len(x), len(x[0])
    width_limit = index_of(math.floor(block_size[0] * cols))
    height_limit = max(index_of(math.floor(block_size[1] * rows)) - 1, 0)
    while True:
        col0 = stream.uniform_below(cols)
        row0 = stream.uniform_below(rows)
        width = stream.uniform_between(1, max(1, min(cols - col0, width_limit)))
        height = stream.uniform_between(1, max(1, min(rows - row0, height_limit)))
        if width * height > remaining:
            continue
        cells = [(row0 + i // width, col0 + i % width) for i in range(width * height)]
        if any(fixed[r] == c or math.isnan(x[r][c]) for r, c in cells):
            width_limit, height_limit = max(width_limit - 1, 0), max(height_limit - 1, 0)
            continue
        return cells


def blob_pass(stream, x, fixed, remaining, n_blobs):
    rows, cols = len(x), len(x[0])
    plans = []
    for j in range(n_blobs):
        centre_col = stream.uniform_below(cols)
        centre_row = stream.uniform_below(rows)
        size = remaining if j == n_blobs - 1 else stream.uniform_between(0, max(1, remaining))
        remaining = max(remaining - size, 0)
        plans.append((centre_col, centre_row, size, stream.next_double_word()))
    cells = []
    for plan in plans:
        cells += grow_blob(x, fixed, *plan)
    return cells


def grow_blob(x, fixed, centre_col, centre_row, size, seed):
    rows, cols = len(x), len(x[0])
    own = Stream(seed)
    taken = []
    for _ in range(size):
        while True:
            c = min(cols - 1, index_of(own.normal(float(centre_col), 0.05 * cols)))
            r = min(rows - 1, index_of(own.normal(float(centre_row), 0.25 * rows)))
            if fixed[r] == c or math.isnan(x[r][c]):
                continue
            if (r, c) not in taken:
                taken.append((r, c))
                break
            near = border_walk(rows, cols, fixed, taken, r, c)
            if near is not None:
                taken.append(near)
                break
    return taken


def border_walk(rows, cols, fixed, taken, r, c):
    """The first free cell on the borders of growing squares around (r, c),
    clipped to the matrix: rows top to bottom, the first and last row in
    full, the rows between at their two ends."""
    for d in range(cols):
        top, bottom = max(r - d, 0), min(r + d, rows - 1)
        left, right = max(c - d, 0), min(c + d, cols - 1)
        for row in range(top, bottom + 1):
            edge = range(left, right + 1) if row in (top, bottom) else sorted({left, right})
            for col in edge:
                if fixed[row] != col and (row, col) not in taken:
                    return row, col
    return None


def pairwise_correlation(x, a, b):
    """Pearson over the rows where both columns hold a number (population
    divisors, each column shifted by its first such value); NaN for fewer
    than two such rows."""
    pairs = [(row[a], row[b]) for row in x if not math.isnan(row[a]) and not math.isnan(row[b])]
    if len(pairs) < 2:
        return math.nan
    n = float(len(pairs))
    sa, sb = pairs[0]
    ma = sum(p[0] - sa for p in pairs) / n
    mb = sum(p[1] - sb for p in pairs) / n
    qa = qb = ab = 0.0
    for va, vb in pairs:
        da, db = (va - sa) - ma, (vb - sb) - mb
        qa += da * da
        qb += db * db
        ab += da * db
    with np.errstate(all="ignore"):
        return float(np.float64(ab / n) / (np.sqrt(np.float64(qa / n)) * np.sqrt(np.float64(qb / n))))


def driver_rank(value, missing_at_start, mode, sample):
    """Smaller goes first: a driver value missing from the start after every
    number; one this call removed after every number too, but first under MAX."""
    if missing_at_start:
        return (2, 0)
    if math.isnan(value):
        return (0 if mode == "max" else 2, 0)
    if mode == "gm":
        d = value - sample
        return (1, order_key(d * d))
    return (1, -order_key(value) if mode == "max" else order_key(value))


# The passes MAR makes at most while they remove nothing.
MAX_PASSES = 500_000


class Stuck(Exception):
    """MAR gave up: a pass past MAX_PASSES removed nothing."""


def mar(stream, data, rate, mode="gm", mean=0.5, variance=0.0, max_missing_per_column=0.8):
    x = [list(map(float, row)) for row in data]
    start = [row[:] for row in x]
    rows, cols = len(x), len(x[0])
    k = max_missing_per_column
    rate, target = capped_target(rate, k, rows, cols)
    share = rate * cols
    # A product that overflows is divided first: K near the largest double.
    n_targets = index_of(math.ceil((rate / k) * cols if math.isinf(share) and math.isfinite(rate)
                                   else share / k))
    order = stream.shuffle(range(cols)) if cols >= 2 else list(range(cols))

    def present(c):
        return sum(not math.isnan(row[c]) for row in x)

    # More targets while they hold fewer cells than owed and two columns or
    # more would be left to drive.
    held = sum(present(c) for c in order[:n_targets])
    while target and held < target and cols - n_targets > 1:
        held += present(order[n_targets])
        n_targets += 1
    targets, candidates = order[:n_targets], order[n_targets:]
    drivers = []
    for t in targets:
        best, driver = 0.0, 0
        for c in candidates:
            v = abs(pairwise_correlation(x, t, c))
            if v > best:
                best, driver = v, c
        drivers.append(driver)
    gauss = distribution(x, mean, variance) if mode == "gm" else None
    removed = passes = 0
    last_removed = True
    left = [present(t) for t in targets]  # present cells per target
    while removed < target:
        if passes > MAX_PASSES and not last_removed:
            raise Stuck
        used = min(n_targets, target - removed)
        samples = [stream.normal(*gauss[t]) if gauss else 0.0 for t in targets]
        lanes = list(range(used))
        if not any(left[i] for i in lanes):
            lanes = [i for i in range(n_targets) if left[i]][:used]
        cells = []
        for i in lanes:
            t, d, s = targets[i], drivers[i], samples[i]
            best = None
            for r, row in enumerate(x):
                if math.isnan(row[t]):
                    continue
                rank = driver_rank(row[d], math.isnan(start[r][d]), mode, s)
                if best is None or rank < best[0]:
                    best = (rank, r)
            if best is not None:
                cells.append((best[1], t))
                left[i] -= 1
        for r, c in cells:
            x[r][c] = math.nan
        removed += len(cells)
        passes += 1
        last_removed = bool(cells)
        if not cells:
            # Nothing changed, and the next pass uses the same pairs, so
            # every pass up to the limit removes nothing either: only their
            # draws are left to make.
            if gauss:
                stream.skip_normals(max(MAX_PASSES + 1 - passes, 0) * n_targets)
            passes = max(passes, MAX_PASSES + 1)
    return np.array(x)
