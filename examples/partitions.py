"""Punch holes into a Dask DataFrame partition by partition on a local cluster.

A generator object holds a live random stream and cannot be pickled, so it
never travels to a worker: every task builds its own, seeded from a master
seed and the number of its partition. The same partitioning therefore gives
the same holes, bit for bit, on every run and on any number of workers.

What differs from one call on the whole table:
- the rate is met per partition: a partition of r rows and c columns gets
  exactly ceil(rate * r * c) new holes, so the total can exceed
  ceil(rate * cells) by up to one cell per partition;
- each partition is a table of its own: MAR picks its target columns and
  their drivers by the partition's correlations, and the MNAR modes use the
  partition's largest values, smallest values and quantiles;
- another partitioning (another number of partitions) gives other holes.

Run with the project's environment, for example
    .venv/bin/python examples/partitions.py --rows 200000 --partitions 8
It prints the holes of every partition and a fingerprint of all of them:
run it again, or with --workers 1, and the fingerprint stays the same.
"""
import argparse
import hashlib
import math
import tempfile

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from distributed import Client, LocalCluster

import gapwright


def make_frame(rows, seed=0):
    """A table with correlated number columns, an integer and a text column."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=rows)
    return pd.DataFrame({
        "a": base + rng.normal(scale=0.5, size=rows),
        "b": 2 * base + rng.normal(scale=0.5, size=rows),
        "c": rng.normal(size=rows),
        "visits": rng.integers(0, 100, size=rows),
        "city": rng.choice(["Lyon", "Porto", "Turku"], size=rows),
    })


def partition_seed(master_seed, number):
    """The seed of one partition: master seed and partition number mixed into
    64 bits, so that neighbouring partitions get unrelated streams."""
    state = np.random.SeedSequence([master_seed, number]).generate_state(1, np.uint64)
    return int(state[0])


def punch_partition(part, missing_rate, master_seed, mechanism, options, partition_info=None):
    # Dask passes partition_info (the partition's number) to a function that
    # takes it. The object is built here, inside the task, on the worker.
    seed = partition_seed(master_seed, partition_info["number"])
    generator = getattr(gapwright, mechanism)(random_seed=seed, **options)
    out = generator(part, missing_rate)
    out.index = part.index  # a call returns a fresh 0..n-1 index
    return out


def result_meta(ddf):
    """What a partition comes back as: number columns (integers and booleans
    too) as float64, the others as objects, labels as texts."""
    dtypes = {str(label): np.float64 if pd.api.types.is_numeric_dtype(dtype) else object
              for label, dtype in ddf.dtypes.items()}
    index = pd.Index([], dtype=ddf.index.dtype, name=ddf.index.name)
    return pd.DataFrame({label: pd.Series(dtype=dtype) for label, dtype in dtypes.items()},
                        index=index)


def ampute(ddf, missing_rate, master_seed, mechanism="MNAR", **options):
    """ddf with holes: one MAR or MNAR object per partition, built in its task
    with the given options (mode, mean, ...) and the partition's seed."""
    return ddf.map_partitions(punch_partition, missing_rate, master_seed, mechanism, options,
                              meta=result_meta(ddf))


def new_holes(holes, ddf):
    """The mask of the cells that were present in ddf and are missing now
    (the holes come back with text labels, whatever the labels of ddf)."""
    return holes.isna() & ~ddf.isna().rename(columns=str)


def count_cells(mask):
    """The number of True cells of one partition's mask."""
    return int(mask.to_numpy().sum())


def fingerprint(mask):
    """A short digest of a computed hole mask, in row order."""
    return hashlib.sha256(np.packbits(mask.to_numpy(dtype=bool)).tobytes()).hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--workers", type=int, default=2, help="worker processes")
    parser.add_argument("--rate", type=float, default=0.2)
    parser.add_argument("--seed", type=int, default=2024, help="master seed")
    parser.add_argument("--mechanism", choices=["MNAR", "MAR"], default="MNAR")
    parser.add_argument("--mode", default="max")
    args = parser.parse_args()

    frame = make_frame(args.rows)
    # Loopback only; no dashboard (it would need bokeh); the workers' scratch
    # space goes to a temporary folder instead of the current one.
    with tempfile.TemporaryDirectory() as scratch, \
            LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                         host="127.0.0.1", dashboard_address=None,
                         local_directory=scratch) as cluster, \
            Client(cluster):
        ddf = dd.from_pandas(frame, npartitions=args.partitions)
        holes = ampute(ddf, args.rate, args.seed, args.mechanism, mode=args.mode)
        mask = new_holes(holes, ddf)
        # One computation for both, so every partition is amputed once.
        rows, counts, mask = dask.compute(ddf.map_partitions(len),
                                          mask.map_partitions(count_cells), mask)

    columns = frame.shape[1]
    print(f"{args.mechanism}(mode={args.mode!r}) at rate {args.rate} on {args.rows} x {columns}, "
          f"{args.partitions} partitions, {args.workers} worker processes")
    print(f"{'partition':>9} {'rows':>8} {'holes':>8} {'ceil(rate*cells)':>17}")
    for number, (r, n) in enumerate(zip(rows, counts)):
        print(f"{number:>9} {r:>8} {n:>8} {math.ceil(args.rate * (r * columns)):>17}")
    print(f"total holes: {int(mask.to_numpy().sum())} "
          f"(one call on the whole table: {math.ceil(args.rate * (args.rows * columns))})")
    print(f"fingerprint: {fingerprint(mask)}")


if __name__ == "__main__":
    main()
