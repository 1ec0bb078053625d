"""Punch 20 % holes into the wine data set with every mechanism and look at them.

Prints one table per mechanism (holes per column, target reached, time), checks
one property per mechanism that shows it did what it says, and writes a figure
with the missingness mask of each mechanism (rows x columns, holes dark).

Run with the project's environment: scripts/demo.sh (or .venv/bin/python examples/demo.py).
"""
import argparse
import math
import pathlib
import time

import numpy as np
import pandas as pd
from sklearn.datasets import load_wine

import gapwright

RATE = 0.2
SEED = 7


def load_data():
    wine = load_wine(as_frame=True)
    frame = wine.frame.drop(columns="target")
    # The cultivar as text, so the label encoding of text columns shows too.
    frame["cultivar"] = wine.target_names[wine.target]
    return frame


def numeric_view(frame):
    """Every column as numbers: the text column by its label codes."""
    out = frame.copy()
    out["cultivar"] = pd.Categorical(out["cultivar"]).codes.astype(float)
    return out.to_numpy(dtype=float)


def neighbour_share(mask):
    """Share of holes that have another hole among their eight neighbours."""
    padded = np.pad(mask, 1)
    neighbours = sum(np.roll(np.roll(padded, dr, 0), dc, 1)
                     for dr in (-1, 0, 1) for dc in (-1, 0, 1) if (dr, dc) != (0, 0))
    return float((neighbours[1:-1, 1:-1] > 0)[mask].mean())


def separation(removed, kept):
    """Chance that a removed value beats a kept one (ties count half): 1.0 when
    every removed value is above every kept value, 0.5 for a random choice."""
    if len(removed) == 0 or len(kept) == 0:
        return float("nan")
    both = np.concatenate([removed, kept])
    order = both.argsort(kind="stable")
    ranks = np.empty(len(both))
    ranks[order] = np.arange(1, len(both) + 1)
    # Average ranks over ties (Mann-Whitney).
    _, inverse, counts = np.unique(both, return_inverse=True, return_counts=True)
    sums = np.bincount(inverse, weights=ranks)
    ranks = (sums / counts)[inverse]
    r = ranks[: len(removed)].sum() - len(removed) * (len(removed) + 1) / 2
    return float(r / (len(removed) * len(kept)))


def score(values, rows, mode, centre=None):
    """How well the rows in `rows` are the mode's pick of this column."""
    if mode == "MIN":
        values = -values
    elif mode == "GM":
        centre = np.median(values) if centre is None else centre
        values = -np.abs(values - centre)  # nearest to the centre first
    return separation(values[rows], values[~rows])


def check(name, mask, values):
    """One property per mechanism: (description, value, passed)."""
    kind, mode = name.split()
    goal = {"MAX": "largest", "MIN": "smallest", "GM": "nearest to the median"}.get(mode)
    if kind == "MNAR" and goal:
        # The removed cells of a column are its extreme ones (one protected cell
        # per row can keep an extreme value in place).
        scores = [score(values[:, c], mask[:, c], mode)
                  for c in range(mask.shape[1]) if mask[:, c].any()]
        return f"removed values beat kept ones at being the {goal}", np.mean(scores), \
            np.mean(scores) >= 0.95
    if kind == "MAR":
        # A target column loses the rows whose driver value is extreme (GM:
        # nearest to values drawn around the target's own median): find, for
        # each target, the column that explains its holes best.
        scores = []
        for target in np.flatnonzero(mask.any(axis=0)):
            rows = mask[:, target]
            centre = np.median(values[:, target])
            scores.append(max(score(values[:, d], rows, mode, centre)
                              for d in range(mask.shape[1]) if d != target))
        goal = "nearest to the target's median" if mode == "GM" else goal
        return f"hole rows have the driver values {goal}", np.mean(scores), \
            np.mean(scores) >= 0.95
    if mode == "BLOCK":
        whole = int((~mask).all(axis=0).sum())
        return "columns that keep every cell (the protected one)", whole, whole >= 1
    share = neighbour_share(mask)
    random_share = 1 - (1 - mask.mean()) ** 8
    return (f"holes next to another hole (random would give {random_share:.2f})", share,
            share >= random_share + 0.1)


def mechanisms():
    for mode in ("GM", "MAX", "MIN"):
        yield f"MAR {mode}", gapwright.MAR(mode=mode, random_seed=SEED)
    for mode in ("GM", "MAX", "MIN", "BLOCK", "BLOB"):
        yield f"MNAR {mode}", gapwright.MNAR(mode=mode, random_seed=SEED)


def draw(masks, columns, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 4, figsize=(16, 9), sharey=True)
    for ax, (name, mask) in zip(axes.flat, masks.items()):
        ax.imshow(mask, aspect="auto", cmap="Greys", interpolation="nearest", vmin=0, vmax=1)
        ax.set_title(f"{name}  ({int(mask.sum())} holes)")
        ax.set_xticks(range(len(columns)))
        ax.set_xticklabels(columns, rotation=90, fontsize=7)
    for ax in axes[:, 0]:
        ax.set_ylabel("row")
    fig.suptitle(f"gapwright on the wine data: {RATE:.0%} holes, seed {SEED} (holes dark)")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--figure", type=pathlib.Path,
                        default=pathlib.Path(__file__).parent / "output" / "holes.png")
    args = parser.parse_args()

    frame = load_data()
    values = numeric_view(frame)
    rows, cols = frame.shape
    target = math.ceil(RATE * rows * cols)
    short = [c[:10] for c in frame.columns]
    print(f"wine: {rows} rows x {cols} columns (13 measurements, 1 text column), "
          f"rate {RATE}, seed {SEED}: {target} cells to remove\n")

    masks, failures = {}, 0
    for name, generator in mechanisms():
        start = time.perf_counter()
        result = generator(frame, RATE)
        elapsed = time.perf_counter() - start
        mask = result.isna().to_numpy()
        masks[name] = mask
        text, value, passed = check(name, mask, values)
        failures += not passed
        per_column = " ".join(f"{n:3d}" for n in mask.sum(axis=0))
        print(f"{name:<11} {repr(generator):<22} holes {int(mask.sum()):4d} / {target}"
              f"  {elapsed * 1000:6.1f} ms")
        print(f"  per column: {per_column}")
        print(f"  {'ok  ' if passed else 'FAIL'} {text}: {value:.2f}\n")

    print("columns:", ", ".join(f"{i}={c}" for i, c in enumerate(short)))
    draw(masks, short, args.figure)
    print(f"\nFigure with the mask of every mechanism: {args.figure}")
    return 1 if failures else 0


if __name__ == "__main__":
    raise SystemExit(main())
