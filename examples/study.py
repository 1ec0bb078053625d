"""A small imputation study: every mechanism, three rates, three imputers.

Punches holes into scikit-learn's diabetes data (442 rows x 10 measurements)
with MCAR, every MAR mode and every MNAR mode at rates 0.1, 0.3 and 0.5 and a
few seeds, fills them with SimpleImputer, KNNImputer and IterativeImputer, and
scores each imputer by the RMSE over the new holes only (the mask of the
call). The columns are standardised first, so every column weighs the same
and an RMSE of 1 is the error of guessing a column's mean.

Prints the table (a row per mechanism and rate, a column per imputer, the
mean over the seeds), the target and driver columns MAR chose, and saves a
plot of the RMSE by mechanism and rate, one panel per imputer.

Run with the project's environment: .venv/bin/python examples/study.py
(--small: fewer rows, rates and seeds, a quick run for the tests).
"""
import argparse
import math
import pathlib
import types
import warnings

import numpy as np
from sklearn.datasets import load_diabetes
from sklearn.exceptions import ConvergenceWarning
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer, KNNImputer, SimpleImputer

import gapkit
import gapwright

MECHANISMS = [("MCAR", None)] + [("MAR", m) for m in ("gm", "max", "min")] \
    + [("MNAR", m) for m in ("gm", "max", "min", "block", "blob")]
IMPUTERS = ("simple", "knn", "iterative")


def settings(small):
    if small:
        return types.SimpleNamespace(rows=150, rates=(0.1, 0.5), seeds=(1,), iterations=3)
    return types.SimpleNamespace(rows=None, rates=(0.1, 0.3, 0.5), seeds=(1, 2, 3),
                                 iterations=10)


def load(rows):
    data = load_diabetes()
    X = data.data[:rows]
    # Standardised, so that the RMSE of every column is on one scale.
    return (X - X.mean(axis=0)) / X.std(axis=0), list(data.feature_names)


def generator(kind, mode, seed):
    if kind == "MCAR":
        return gapkit.MCAR(random_seed=seed)
    return getattr(gapwright, kind)(mode=mode, random_seed=seed)


def imputers(iterations, seed):
    return {
        "simple": SimpleImputer(),
        "knn": KNNImputer(),
        "iterative": IterativeImputer(max_iter=iterations, random_state=seed),
    }


def impute(model, data):
    # The imputers drop a column that lost every cell; give it its mean
    # (0 once standardised) so that the shape stays and it scores as a guess.
    data = data.copy()
    empty = np.isnan(data).all(axis=0)
    data[:, empty] = 0.0
    with warnings.catch_warnings():
        # A short IterativeImputer (--small) stops before it converges.
        warnings.simplefilter("ignore", ConvergenceWarning)
        return model.fit_transform(data)


def rmse(truth, filled, mask):
    return float(np.sqrt(np.mean((filled[mask] - truth[mask]) ** 2)))


def run(X, config):
    """Mean RMSE per (mechanism, rate) and imputer, the share of cells each
    call removed, MAR's drivers of the first seed, and the warnings."""
    table, holes, drivers, warned = {}, {}, {}, {}
    for kind, mode in MECHANISMS:
        name = kind if mode is None else f"{kind} {mode}"
        for rate in config.rates:
            scores = {imputer: [] for imputer in IMPUTERS}
            shares = []
            for seed in config.seeds:
                with warnings.catch_warnings():
                    # The report keeps what the call warned; shown below.
                    warnings.simplefilter("ignore")
                    punched = gapkit.punch(generator(kind, mode, seed), X, rate)
                if punched.report.warnings:
                    warned.setdefault(name, []).extend(punched.report.warnings)
                mask = np.asarray(punched.mask)
                shares.append(mask.mean())
                if kind == "MAR" and seed == config.seeds[0]:
                    drivers[name, rate] = punched.report.drivers
                for imputer, model in imputers(config.iterations, seed).items():
                    filled = impute(model, punched.data)
                    scores[imputer].append(rmse(X, filled, mask))
            table[name, rate] = {imputer: np.mean(s) for imputer, s in scores.items()}
            holes[name, rate] = float(np.mean(shares))
    return table, holes, drivers, warned


def print_table(table, holes):
    print(f"{'mechanism':<11} {'rate':>4} {'holes':>6}" + "".join(f" {i:>9}" for i in IMPUTERS))
    for (name, rate), row in table.items():
        print(f"{name:<11} {rate:>4.1f} {holes[name, rate]:>6.3f}"
              + "".join(f" {row[i]:>9.3f}" for i in IMPUTERS))


def print_drivers(drivers, names, rates):
    print("\nMAR's target <- driver (correlation), first seed:")
    for kind, mode in MECHANISMS:
        if kind != "MAR":
            continue
        for rate in rates:
            pairs = drivers[f"MAR {mode}", rate]
            text = ", ".join(f"{names[t]} <- {names[d]} ({c:+.2f})" for t, d, c in pairs) or "none"
            print(f"  MAR {mode:<4} {rate:.1f}: {text}")


def draw(table, rates, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = list(dict.fromkeys(name for name, _ in table))
    width = 0.8 / len(rates)
    fig, axes = plt.subplots(1, len(IMPUTERS), figsize=(16, 5), sharey=True)
    for ax, imputer in zip(axes, IMPUTERS):
        for k, rate in enumerate(rates):
            ax.bar(np.arange(len(names)) + (k - (len(rates) - 1) / 2) * width,
                   [table[name, rate][imputer] for name in names], width, label=f"rate {rate}")
        ax.axhline(1.0, color="grey", linewidth=0.8, linestyle="--")
        ax.set_title(imputer)
        ax.set_xticks(range(len(names)))
        ax.set_xticklabels(names, rotation=45, ha="right")
    axes[0].set_ylabel("RMSE on the new holes (standardised columns)")
    axes[0].legend()
    fig.suptitle("Imputation error on the diabetes data by mechanism and rate "
                 "(dashed: the error of the column mean)")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", action="store_true",
                        help="fewer rows, rates and seeds and a short IterativeImputer")
    parser.add_argument("--output", type=pathlib.Path,
                        default=pathlib.Path(__file__).parent / "output",
                        help="folder for the plot (default: examples/output)")
    args = parser.parse_args()

    config = settings(args.small)
    X, names = load(config.rows)
    print(f"diabetes: {X.shape[0]} rows x {X.shape[1]} columns, standardised; "
          f"rates {', '.join(map(str, config.rates))}; seeds {', '.join(map(str, config.seeds))}")
    print("holes: share of cells each call removed; the imputer columns: RMSE on those "
          "cells, mean over the seeds\n")
    table, holes, drivers, warned = run(X, config)
    print_table(table, holes)
    print_drivers(drivers, names, config.rates)
    if warned:
        print("\nWarnings:")
        for name, texts in warned.items():
            print(f"  {name}: {len(texts)} warning(s), the first: {texts[0]}")
    path = args.output / "study.png"
    draw(table, config.rates, path)
    print(f"\nPlot: {path}")
    return 0 if all(math.isfinite(v) for row in table.values() for v in row.values()) else 1


if __name__ == "__main__":
    raise SystemExit(main())
