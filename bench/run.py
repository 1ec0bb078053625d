"""Time gapwright (and gapkit's MCAR) against a one-line NumPy or pandas mask.

For every size, rate and mode, gapwright and its baseline run alternately in
one warm process (a first untimed call of each, then --repeat timed runs of
each); the table shows the minimum and the median of each, and the ratio of
the minimums as the headline: on a shared machine a single slow run says
little, the fastest run says what the code costs. Beside them:

- floor: one copy of the input (X.copy() or df.copy()), the memory-bandwidth
  limit that any call returning a new container pays once;
- for GM with a spread and for BLOB, their own floor as well: the normal
  draws the call must make (one per hole for GM, two per hole for BLOB),
  timed with the same Box-Muller formula in NumPy, plus one copy;
- the peak memory the call needed beyond what the process held before it.

A second table shows how the time grows when the rows double: each size in
fresh processes (--doubling-processes, the fastest kept). --keep-heap lets
those processes keep the memory they free, as the smaller size does anyway
under glibc's adaptive thresholds (see KEEP_HEAP).

Real tables are full of ties, so every table runs on each kind of data
(--data): continuous normal values; values rounded to 3 and to 1 decimals;
small integers 0-9; columns mostly of one value (nine cells in ten 0.25, the
rest normal); values rounded to 2 decimals with one cell in ten already
missing; and frames whose text columns hold 5 and 5,000 distinct texts
(the text columns reach the value modes as label codes, ties only). A last
table sets each tied kind against the continuous data of its container, mode
by mode: the ratio of the minimums.

    scripts/bench.sh                           # release build, the full table
    scripts/bench.sh --quick                   # small sizes, a smoke run
    scripts/bench.sh --only "MNAR BLOB" --kind array --no-doubling
    scripts/bench.sh --data rounded-3 --data continuous --kind array

Each size and rate runs in a process of its own, so peak memory and warm-up
are per table.
"""
import argparse
import json
import os
import pathlib
import platform
import statistics
import subprocess
import sys
import time

import numpy as np
import pandas as pd

MODES = [("MAR", m, {}) for m in ("GM", "MAX", "MIN")] + \
        [("MNAR", m, {}) for m in ("GM", "MAX", "MIN")] + \
        [("MNAR", "GM", {"variance": 0.1}), ("MNAR", "BLOCK", {}), ("MNAR", "BLOB", {})] + \
        [("MCAR", "", {})]

# Draws per hole that the mode cannot avoid: GM with a spread draws one
# normal value per chosen cell, a blob two (column and row) per cell.
DRAWS_PER_HOLE = {("MNAR", "GM", "variance"): 1, ("MNAR", "BLOB", None): 2}


def label(cls_name, mode, kwargs):
    extra = "".join(f" {k}={v}" for k, v in kwargs.items())
    return f"{cls_name} {mode}{extra}".strip()


def make(cls_name, mode, kwargs, seed):
    """A generator object; gapkit's MCAR has no mode and no other parameter."""
    if cls_name == "MCAR":
        import gapkit
        return gapkit.MCAR(random_seed=seed)
    import gapwright
    return getattr(gapwright, cls_name)(mode=mode, random_seed=seed, **kwargs)


def draws_per_hole(cls_name, mode, kwargs):
    for (c, m, key), n in DRAWS_PER_HOLE.items():
        if c == cls_name and m == mode and (key is None or kwargs.get(key)):
            return n
    return 0


# --- the worker: one size and rate, every mode ----------------------------

# Each kind of data with the containers it runs in. The numeric kinds fill
# every column alike; the text kinds are frames of 15 float columns and 5
# text columns, as is the frame of the continuous kind (50 texts).
DATA = {
    "continuous": ("array", "frame"),
    "rounded-3": ("array",),
    "rounded-1": ("array",),
    "integers-0-9": ("array",),
    "mostly-one": ("array",),
    "holes-10": ("array",),
    "text-5": ("frame",),
    "text-5000": ("frame",),
}
TEXTS = {"continuous": 50, "text-5": 5, "text-5000": 5000}

# Modes left out of a kind, and why. A block may hold no missing cell, each
# clash narrows the next block by one row, and the narrowing starts again
# with every block: with missing cells scattered through the table a block
# takes about half the rows in draws, and the blocks are a few cells each,
# so the draws grow with the square of the rows (80,000 rows: 4 s).
LEFT_OUT = {"holes-10": {("MNAR", "BLOCK"): "draws grow with the square of the rows here"}}


def numbers(data, rng, shape):
    if data == "integers-0-9":
        return rng.integers(0, 10, size=shape).astype(np.float64)
    values = rng.normal(size=shape)
    if data == "rounded-3":
        return np.round(values, 3)
    if data == "rounded-1":
        return np.round(values, 1)
    if data == "mostly-one":
        values[rng.random(shape) < 0.9] = 0.25
    if data == "holes-10":
        values = np.round(values, 2)
        values[rng.random(shape) < 0.1] = np.nan
    return values


def make_data(kind, rows, cols, seed=0, data="continuous"):
    rng = np.random.default_rng(seed)
    if kind == "array":
        return numbers(data, rng, (rows, cols))
    texts = cols // 4
    count = cols - texts
    frame = pd.DataFrame(numbers("continuous", rng, (rows, count)),
                         columns=[f"x{i}" for i in range(count)])
    distinct = TEXTS[data]
    categories = np.array([f"category {i:04d}" for i in range(distinct)], dtype=object)
    for i in range(texts):
        frame[f"t{i}"] = categories[rng.integers(0, distinct, size=rows)]
    return frame


def baseline(data, rate, rng):
    if isinstance(data, pd.DataFrame):
        return data.mask(rng.random(data.shape) < rate)
    out = data.copy()
    out[rng.random(data.shape) < rate] = np.nan
    return out


def normal_draws(n, rng):
    """n normal values by the formula the generators use (cosine branch)."""
    u1 = rng.random(n)
    u2 = rng.random(n)
    return np.sqrt(-2.0 * np.log(u1)) * np.cos(u2 * 6.283185307179586)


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


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def attempt(fn):
    """Run fn; the failure as a short text, or None."""
    try:
        fn()
    except KeyboardInterrupt:
        raise
    except BaseException as e:  # noqa: B036 - report whatever ended the call
        return f"{type(e).__name__}: {str(e)[:48]}"
    return None


def alternate(ours, base, repeat):
    """Untimed first calls, then the two timed in turn."""
    ours()
    base()
    a, b = [], []
    for _ in range(repeat):
        a.append(timed(ours))
        b.append(timed(base))
    return a, b


def summary(times):
    return {"min": min(times), "median": statistics.median(times)}


def worker(kind, rows, cols, rate, repeat, modes, seeds, data_kind):
    import warnings

    warnings.simplefilter("ignore")  # the cap and blob warnings are not what is timed
    data = make_data(kind, rows, cols, data=data_kind)
    rng = np.random.default_rng(1)
    copy_times = [timed(data.copy) for _ in range(repeat)]
    holes = int(np.ceil(rate * rows * cols))
    results = []
    for cls_name, mode, kwargs in modes:
        row = {"mode": label(cls_name, mode, kwargs), "floor": min(copy_times)}
        # Peak memory of one call, beyond what the process already held.
        reset_peak()
        _, before = peak_and_current_mb()
        error = attempt(lambda: make(cls_name, mode, kwargs, 0)(data, rate))
        peak, _ = peak_and_current_mb()
        row["peak_mb"] = peak - before
        if error:
            row["error"] = error
        # Over several seeds the time is their total: one seed's plan (blob
        # sizes, say) can make a size look easier or harder than it is.
        ours, base = alternate(
            lambda: [attempt(lambda: make(cls_name, mode, kwargs, s)(data, rate))
                     for s in seeds],
            lambda: [baseline(data, rate, rng) for _ in seeds], repeat)
        row["ours"], row["base"] = summary(ours), summary(base)
        per_hole = draws_per_hole(cls_name, mode, kwargs)
        if per_hole:
            draw_rng = np.random.default_rng(2)
            draw_times = [timed(lambda: normal_draws(per_hole * holes, draw_rng))
                          for _ in range(repeat)]
            row["own_floor"] = (min(draw_times) + min(copy_times)) * len(seeds)
        row["floor"] *= len(seeds)
        results.append(row)
    print(json.dumps(results))


# --- the driver -----------------------------------------------------------

# glibc gives freed memory back to the system above a threshold it adapts
# as a process runs: a call's working buffers of 1,000,000 rows stay in the
# heap from one call to the next, those of 2,000,000 rows go back and come
# again as fresh zeroed pages. That alone made doubling look like 2.3-2.5.
# With --keep-heap the workers keep freed memory, so both sizes reuse alike.
KEEP_HEAP = "glibc.malloc.trim_threshold=17179869184:glibc.malloc.mmap_threshold=33554432"


def run_case(kind, rows, cols, rate, repeat, modes, timeout, seeds=(0,), data="continuous",
             keep_heap=False):
    cmd = [sys.executable, __file__, "--worker", json.dumps(
        {"kind": kind, "rows": rows, "cols": cols, "rate": rate, "repeat": repeat,
         "modes": modes, "seeds": list(seeds), "data": data})]
    env = dict(os.environ, GLIBC_TUNABLES=KEEP_HEAP) if keep_heap else None
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, check=True,
                              env=env)
    except subprocess.TimeoutExpired:
        return [{"mode": label(*m), "error": f"timeout after {timeout} s"} for m in modes]
    except subprocess.CalledProcessError as e:
        return [{"mode": "all", "error": e.stderr.strip().splitlines()[-1]}]
    return json.loads(done.stdout.strip().splitlines()[-1])


def build_type():
    """How the imported extension was built: the meson build folder it sits
    in says; an installed wheel is meson-python's release build."""
    import gapwright
    here = pathlib.Path(gapwright.__file__).resolve().parent
    info = here / "meson-info" / "intro-buildoptions.json"
    if info.exists():
        options = {o["name"]: o["value"] for o in json.loads(info.read_text())}
        return f"{options.get('buildtype')} ({here.name}/)"
    return "installed wheel (release)"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def print_header(repeat):
    print(f"CPU: {cpu_model()}, {os.cpu_count()} cores available to this process:"
          f" {len(os.sched_getaffinity(0))}")
    print(f"gapwright build: {build_type()}")
    print(f"Python {platform.python_version()}, NumPy {np.__version__}, pandas {pd.__version__}")
    print(f"gapwright and its baseline alternate in one warm process, {repeat} timed runs"
          " each after an untimed one.")
    print("ratio = min(gapwright) / min(baseline); floor = one copy of the input;"
          " own floor = the unavoidable normal draws plus one copy; peak = memory beyond"
          " what the process held, copies = peak / input size")


def print_table(title, rows_out, input_mb):
    print(f"\n{title}  (input matrix {input_mb:.0f} MB)")
    print(f"  {'mode':<24} {'min':>7} {'median':>7} {'base min':>8} {'base med':>8}"
          f" {'ratio':>6} {'floor':>6} {'own floor':>9} {'peak MB':>8} {'copies':>6}")
    for r in rows_out:
        if "ours" not in r:
            print(f"  {r['mode']:<24} {r['error']}")
            continue
        ratio = r["ours"]["min"] / r["base"]["min"]
        own = f"{r['own_floor']:9.3f}" if "own_floor" in r else f"{'':9}"
        print(f"  {r['mode']:<24} {r['ours']['min']:7.3f} {r['ours']['median']:7.3f}"
              f" {r['base']['min']:8.3f} {r['base']['median']:8.3f} {ratio:6.2f}"
              f" {r['floor']:6.3f} {own} {r['peak_mb']:8.0f} {r['peak_mb'] / input_mb:6.2f}"
              + (f"  fails: {r['error']}" if "error" in r else ""))


def print_doubling(title, small, large):
    print(f"\n{title}")
    print(f"  {'mode':<24} {'time x1':>8} {'time x2':>8} {'growth':>7}")
    for a, b in zip(small, large):
        if "ours" in a and "ours" in b:
            print(f"  {a['mode']:<24} {a['ours']['min']:8.3f} {b['ours']['min']:8.3f}"
                  f" {b['ours']['min'] / a['ours']['min']:7.2f}"
                  + (f"  fails: {a.get('error') or b.get('error')}"
                     if "error" in a or "error" in b else ""))
        else:
            print(f"  {a['mode']:<24} {a.get('error') or b.get('error')}")


def print_against_continuous(results):
    """Each tied kind's minimum over the continuous kind's, same container,
    mode and rate."""
    lines = []
    for (data, kind, rate), rows_out in results.items():
        plain = results.get(("continuous", kind, rate))
        if data == "continuous" or plain is None:
            continue
        by_mode = {p["mode"]: p for p in plain}
        for r in rows_out:
            p = by_mode.get(r["mode"], {})
            if "ours" in r and "ours" in p:
                lines.append((r["mode"], kind, rate, data, r["ours"]["min"] / p["ours"]["min"]))
    if not lines:
        return
    print("\nTied data against continuous data (min / min of the same mode, container, rate)")
    datas = sorted({line[3] for line in lines}, key=list(DATA).index)
    print(f"  {'mode':<24} {'input':<6} {'rate':>4} " + " ".join(f"{d:>12}" for d in datas))
    keys = sorted({line[:3] for line in lines}, key=lambda k: (k[1], k[2]))
    order = {label(*m): i for i, m in enumerate(MODES)}
    keys.sort(key=lambda k: (k[1], k[2], order.get(k[0], 99)))
    for key in keys:
        cells = {line[3]: line[4] for line in lines if line[:3] == key}
        print(f"  {key[0]:<24} {key[1]:<6} {key[2]:4.1f} "
              + " ".join(f"{cells[d]:12.2f}" if d in cells else f"{'':>12}" for d in datas))


def doubling(kind, rows, cols, repeat, modes, args, data):
    """Each mode at rows and at twice the rows, the total over several seeds.
    A blob's draws depend on where its plan puts it: a large blob centred
    near the first or last row sends many draws to rows it has filled, and
    each is drawn again. Over a few seeds that cost looks like growth, over
    two dozen it is flat, so BLOB takes more seeds.

    Each size runs in --doubling-processes fresh processes, taken in turn,
    and keeps its fastest: on a shared machine one process can pay a third
    more than the next for the same calls (how its fresh memory comes from
    the system), which one pair of processes would report as growth."""
    small, large = {}, {}
    for group, count in (([m for m in modes if m[1] != "BLOB"], args.doubling_seeds),
                         ([m for m in modes if m[1] == "BLOB"], args.blob_doubling_seeds)):
        if not group:
            continue
        seeds = range(count)
        for _ in range(args.doubling_processes):
            for out, n in ((small, rows), (large, 2 * rows)):
                got = run_case(kind, n, cols, 0.2, repeat, group, args.timeout, seeds, data,
                               args.keep_heap)
                if len(got) != len(group):  # the worker failed as a whole
                    got = [dict(got[0], mode=label(*m)) for m in group]
                for m, r in zip(group, got):
                    kept = out.get(label(*m))
                    if kept is None or ("ours" in r and ("ours" not in kept or
                                                         r["ours"]["min"] < kept["ours"]["min"])):
                        out[label(*m)] = r
    order = [label(*m) for m in modes]
    return [small[k] for k in order if k in small], [large[k] for k in order if k in large]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes, two runs")
    parser.add_argument("--repeat", type=int, default=5, help="timed runs of each")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds per size and rate")
    parser.add_argument("--only", action="append", default=[], metavar="TEXT",
                        help="keep modes whose label contains TEXT (repeatable), e.g. 'MNAR BLOB'")
    parser.add_argument("--kind", choices=("array", "frame"), help="keep one kind of input")
    parser.add_argument("--data", action="append", choices=list(DATA), default=[],
                        help="keep this kind of data (repeatable); all kinds by default")
    parser.add_argument("--rate", action="append", type=float, default=[],
                        help="keep this rate (repeatable); 0.2 and 0.5 by default")
    parser.add_argument("--no-doubling", action="store_true", help="skip the doubling tables")
    parser.add_argument("--doubling-seeds", type=int, default=5,
                        help="seeds whose total time the doubling table compares")
    parser.add_argument("--keep-heap", action="store_true",
                        help="doubling workers keep freed memory in the heap (see KEEP_HEAP)")
    parser.add_argument("--doubling-processes", type=int, default=2,
                        help="fresh processes per size in the doubling table, the fastest kept")
    parser.add_argument("--blob-doubling-seeds", type=int, default=24,
                        help="the same for BLOB, whose cost varies more from seed to seed")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        spec = json.loads(args.worker)
        worker(spec["kind"], spec["rows"], spec["cols"], spec["rate"], spec["repeat"],
               [tuple(m) for m in spec["modes"]], spec["seeds"], spec.get("data", "continuous"))
        return

    modes = [m for m in MODES if not args.only or any(t in label(*m) for t in args.only)]
    scale = 100 if args.quick else 1
    repeat = 2 if args.quick else args.repeat
    rows, cols = 1_000_000 // scale, 20
    rates = args.rate or [0.2, 0.5]
    datas = [d for d in DATA if not args.data or d in args.data]
    print_header(repeat)
    results = {}
    for data in datas:
        for kind in DATA[data]:
            if args.kind and kind != args.kind:
                continue
            left_out = LEFT_OUT.get(data, {})
            kept = [m for m in modes if (m[0], m[1]) not in left_out]
            for rate in rates:
                title = (f"{data}: {kind} {rows} x {cols}" +
                         (f" (15 float + 5 text columns of {TEXTS[data]} texts)"
                          if kind == "frame" else "") + f", rate {rate}")
                out = run_case(kind, rows, cols, rate, repeat, kept, args.timeout, data=data)
                results[(data, kind, rate)] = out
                print_table(title, out, rows * cols * 8 / 2**20)
                for (cls_name, mode), why in left_out.items():
                    print(f"  {cls_name} {mode} left out: {why}")
            if args.no_doubling:
                continue
            # Doubling the rows: the time should grow about linearly. The
            # continuous frame is left to the arrays, as before.
            if data == "continuous" and kind == "frame":
                continue
            small, large = doubling(kind, rows, cols, repeat, kept, args, data)
            print_doubling(f"Doubling the rows, {data}: {kind} {rows} -> {2 * rows} x {cols},"
                           f" rate 0.2, minimum of the total over seeds 0 to"
                           f" {args.doubling_seeds - 1} (BLOB: 0 to"
                           f" {args.blob_doubling_seeds - 1}), the fastest of"
                           f" {args.doubling_processes} processes per size"
                           + (", freed memory kept" if args.keep_heap else ""), small, large)
    print_against_continuous(results)


if __name__ == "__main__":
    main()
