"""Time gapwright against a one-line NumPy or pandas mask, in one run.

For every size, rate and mode it prints gapwright's median time, the
baseline's median time measured in the same process, their ratio, and the
peak memory the call needed beyond its input. A second table shows how the
time grows when the rows double.

    .venv/bin/python bench/run.py            # the full table (several minutes)
    .venv/bin/python bench/run.py --quick    # small sizes, a smoke run
    .venv/bin/python bench/run.py --only "MNAR BLOB" --kind array --no-doubling

Each size and rate runs in a fresh process, so peak memory is the call's own.
"""
import argparse
import json
import math
import statistics
import subprocess
import sys
import time

import numpy as np
import pandas as pd

# MAR needs about K x rows passes and stops after 500001 of them, so with the
# default K = 0.8 it cannot finish above ~625,000 rows; the K = 0.3 rows show
# the same work finishing (more target columns per pass, fewer passes).
MODES = [("MAR", m, {}) for m in ("GM", "MAX", "MIN")] + \
        [("MAR", m, {"max_missing_per_column": 0.3}) for m in ("GM", "MAX", "MIN")] + \
        [("MNAR", m, {}) for m in ("GM", "MAX", "MIN", "BLOCK", "BLOB")]


def label(cls_name, mode, kwargs):
    extra = "".join(f" K={v}" for v in kwargs.values())
    return f"{cls_name} {mode}{extra}"


# --- the worker: one size and rate, every mode ----------------------------

def make_data(kind, rows, cols, seed=0):
    rng = np.random.default_rng(seed)
    if kind == "array":
        return rng.normal(size=(rows, cols))
    texts = cols // 4
    numbers = cols - texts
    frame = pd.DataFrame(rng.normal(size=(rows, numbers)),
                         columns=[f"x{i}" for i in range(numbers)])
    categories = np.array([f"category {i:02d}" for i in range(50)], dtype=object)
    for i in range(texts):
        frame[f"t{i}"] = categories[rng.integers(0, 50, size=rows)]
    return frame


def baseline(data, rate, rng):
    if isinstance(data, pd.DataFrame):
        return data.mask(rng.random(data.shape) < rate)
    out = data.copy()
    out[rng.random(data.shape) < rate] = np.nan
    return out


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def peak_and_current_mb():
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value
    return int(fields["VmHWM"].split()[0]) / 1024, int(fields["VmRSS"].split()[0]) / 1024


def median_time(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def attempt(fn):
    """Run fn; the failure as a short text, or None."""
    try:
        fn()
    except KeyboardInterrupt:
        raise
    except BaseException as e:  # InternalFailure derives from BaseException
        return f"{type(e).__name__}: {str(e)[:48]}"
    return None


def worker(kind, rows, cols, rate, repeat, modes, seeds):
    import gapwright
    data = make_data(kind, rows, cols)
    rng = np.random.default_rng(1)
    results = []
    for cls_name, mode, kwargs in modes:
        cls = getattr(gapwright, cls_name)
        row = {"mode": label(cls_name, mode, kwargs)}
        # Peak memory of one call, beyond what the process already held.
        reset_peak()
        _, before = peak_and_current_mb()
        error = attempt(lambda: cls(mode=mode, random_seed=0, **kwargs)(data, rate))
        peak, _ = peak_and_current_mb()
        row["peak_mb"] = peak - before
        # A failing mode is a row of the table too: the time it takes to fail.
        # Over several seeds the time is their total: one seed's plan (blob
        # sizes, say) can make a size look easier or harder than it is.
        row["ours"] = median_time(
            lambda: [attempt(lambda: cls(mode=mode, random_seed=s, **kwargs)(data, rate))
                     for s in seeds], repeat)
        if error:
            row["error"] = error
        row["base"] = median_time(lambda: [baseline(data, rate, rng) for _ in seeds], repeat)
        results.append(row)
    print(json.dumps(results))


# --- the driver -----------------------------------------------------------

def run_case(kind, rows, cols, rate, repeat, modes, timeout, seeds=(0,)):
    cmd = [sys.executable, __file__, "--worker", json.dumps(
        {"kind": kind, "rows": rows, "cols": cols, "rate": rate, "repeat": repeat,
         "modes": modes, "seeds": list(seeds)})]
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, check=True)
    except subprocess.TimeoutExpired:
        return [{"mode": label(*m), "error": f"timeout after {timeout} s"} for m in modes]
    except subprocess.CalledProcessError as e:
        return [{"mode": "all", "error": e.stderr.strip().splitlines()[-1]}]
    return json.loads(done.stdout.strip().splitlines()[-1])


def data_mb(kind, rows, cols):
    return rows * cols * 8 / 2**20


def print_table(title, rows_out, input_mb):
    print(f"\n{title}  (input matrix {input_mb:.0f} MB)")
    print(f"  {'mode':<15} {'gapwright':>10} {'baseline':>10} {'ratio':>7} {'peak MB':>9}"
          f" {'copies':>7}")
    for r in rows_out:
        if "ours" not in r:
            print(f"  {r['mode']:<15} {r['error']}")
            continue
        ratio = r["ours"] / r["base"]
        print(f"  {r['mode']:<15} {r['ours']:10.3f} {r['base']:10.3f} {ratio:7.2f}"
              f" {r['peak_mb']:9.0f} {r['peak_mb'] / input_mb:7.2f}"
              + (f"  fails: {r['error']}" if "error" in r else ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes, one repeat")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--timeout", type=int, default=600, help="seconds per size and rate")
    parser.add_argument("--only", action="append", default=[], metavar="TEXT",
                        help="keep modes whose label contains TEXT (repeatable), e.g. 'MNAR BLOB'")
    parser.add_argument("--kind", choices=("array", "frame"), help="keep one kind of input")
    parser.add_argument("--no-doubling", action="store_true", help="skip the doubling table")
    parser.add_argument("--doubling-seeds", type=int, default=5,
                        help="seeds whose total time the doubling table compares")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        spec = json.loads(args.worker)
        worker(spec["kind"], spec["rows"], spec["cols"], spec["rate"], spec["repeat"],
               [tuple(m) for m in spec["modes"]], spec["seeds"])
        return

    modes = [m for m in MODES if not args.only or any(t in label(*m) for t in args.only)]
    scale = 100 if args.quick else 1
    repeat = 1 if args.quick else args.repeat
    sizes = [("array", 100_000 // scale, 10), ("array", 1_000_000 // scale, 20),
             ("frame", 1_000_000 // scale, 20)]
    print(f"median of {repeat} run(s); ratio = gapwright / baseline; copies = peak / input")
    for kind, rows, cols in sizes:
        if args.kind and kind != args.kind:
            continue
        for rate in (0.2, 0.5):
            title = (f"{kind} {rows} x {cols}" +
                     (" (15 float + 5 text columns)" if kind == "frame" else "") +
                     f", rate {rate}")
            out = run_case(kind, rows, cols, rate, repeat, modes, args.timeout)
            print_table(title, out, data_mb(kind, rows, cols))

    if args.no_doubling or args.kind == "frame":
        return
    # Doubling the rows: the time should grow about linearly.
    rows = 1_000_000 // scale
    seeds = range(args.doubling_seeds)
    small = run_case("array", rows, 20, 0.2, repeat, modes, args.timeout, seeds)
    large = run_case("array", 2 * rows, 20, 0.2, repeat, modes, args.timeout, seeds)
    print(f"\nDoubling the rows: array {rows} -> {2 * rows} x 20, rate 0.2,"
          f" total over seeds 0 to {args.doubling_seeds - 1}")
    print(f"  {'mode':<15} {'time x1':>10} {'time x2':>10} {'growth':>7}")
    for a, b in zip(small, large):
        if "ours" in a and "ours" in b:
            print(f"  {a['mode']:<15} {a['ours']:10.3f} {b['ours']:10.3f}"
                  f" {b['ours'] / a['ours']:7.2f}"
                  + (f"  fails: {a.get('error') or b.get('error')}"
                     if "error" in a or "error" in b else ""))
        else:
            print(f"  {a['mode']:<15} {a.get('error') or b.get('error')}")


if __name__ == "__main__":
    main()
