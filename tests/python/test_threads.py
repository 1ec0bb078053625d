"""Objects used from many threads: each object's own stream is unaffected by
the others; one object used by two threads at once refuses the second use
and goes on as if it had not happened. Uses from inside an object's own
call: test_borrow.py."""
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

from gapwright import MAR, MNAR
from seamkit import Encoder

THREADS = 8
ROUNDS = 6


class Yields:
    """A number whose conversion lets other threads run in the middle of a call."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        time.sleep(0)  # gives up the interpreter lock
        return float(self.value)


def sample_inputs(seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((40, 6))
    yielding = x.astype(object)
    yielding[::7, 2] = [Yields(v) for v in x[::7, 2]]
    frame = pd.DataFrame(x, columns=list("abcdef"))
    frame["t"] = rng.choice(["p", "q", "r"], 40)
    return [x, yielding, frame]


MAKERS = [
    lambda s: MAR(mode="gm", random_seed=s),
    lambda s: MAR(mode="max", random_seed=s),
    lambda s: MNAR(mode="gm", mean=0.3, variance=0.2, random_seed=s),
    lambda s: MNAR(mode="min", random_seed=s),
    lambda s: MNAR(mode="block", block_size=(0.3, 0.4), random_seed=s),
    lambda s: MNAR(mode="blob", n_blobs=4, random_seed=s),
]


def as_bytes(out):
    if isinstance(out, pd.DataFrame):
        return (tuple(out.columns), tuple(map(str, out.dtypes)),
                tuple(map(repr, out.to_numpy().ravel().tolist())))
    if out.dtype == object:
        return tuple(map(repr, out.ravel().tolist()))
    return out.tobytes()


def workload(index):
    """One thread's sequence of calls on objects of its own."""
    obj = MAKERS[index % len(MAKERS)](1000 + index)
    enc = Encoder()
    out = []
    for round_ in range(ROUNDS):
        for data in sample_inputs(index * 100 + round_):
            out.append(as_bytes(obj(data, 0.15)))
            codes, columns = enc.encode(data)
            out.append((as_bytes(codes), columns, enc.__getstate__()[:1]))
            out.append(as_bytes(enc.decode(codes)))
    return out


def run_threads(target, count):
    results, errors = [None] * count, []
    start = threading.Barrier(count)

    def body(i):
        try:
            start.wait()
            results[i] = target(i)
        except BaseException as exc:  # noqa: B036 - reported to the test below
            errors.append(exc)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
        assert not t.is_alive(), "a thread hangs"
    return results, errors


@pytest.fixture
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def test_objects_of_their_own_give_one_threads_results(fast_switching):
    alone = [workload(i) for i in range(THREADS)]
    together, errors = run_threads(workload, THREADS)
    assert errors == []
    assert together == alone


# --- one object, two threads ---------------------------------------------------------

def storm(use, count=4, rounds=25):
    """Run use(i) from `count` threads `rounds` times each; returns the
    outcomes: results, and borrow errors by text."""
    outcomes = []

    def body(i):
        mine = []
        for _ in range(rounds):
            try:
                mine.append(("ok", use(i)))
            except RuntimeError as e:
                mine.append(("refused", str(e)))
        return mine

    results, errors = run_threads(body, count)
    assert errors == []
    for mine in results:
        outcomes.extend(mine)
    return outcomes


def slow_data(seed=0):
    """Data whose reading gives other threads a chance to use the object."""
    x = np.random.default_rng(seed).standard_normal((30, 5))
    data = x.astype(object)
    data[:, 1] = [Yields(v) for v in x[:, 1]]
    return x, data


@pytest.mark.parametrize("make", MAKERS[:4] + MAKERS[5:], ids=["mar-gm", "mar-max", "mnar-gm",
                                                                "mnar-min", "mnar-blob"])
def test_one_object_in_many_threads_refuses_and_keeps_its_stream(make, fast_switching):
    x, data = slow_data()
    obj = make(77)
    outcomes = storm(lambda i: as_bytes(obj(data, 0.2)) if i else repr(obj))
    texts = {text for kind, text in outcomes if kind == "refused"}
    assert texts and texts <= {"Already borrowed", "Already mutably borrowed"}
    calls = [value for kind, value in outcomes if kind == "ok" and not isinstance(value, str)]
    reprs = {value for kind, value in outcomes if kind == "ok" and isinstance(value, str)}
    assert reprs <= {repr(make(0))}
    assert calls, "no call got through"
    # The calls that got through are, in some order, the first calls of an
    # object used alone: a refused call drew nothing.
    twin = make(77)
    alone = [as_bytes(twin(data, 0.2)) for _ in calls]
    assert sorted(calls) == sorted(alone)
    # And both objects go on with the same stream.
    assert obj(x, 0.3).tobytes() == twin(x, 0.3).tobytes()


def test_one_encoder_in_many_threads(fast_switching):
    x, data = slow_data(3)
    data[:, 4] = np.random.default_rng(1).choice(["u", "v", "w"], 30)
    enc = Encoder()
    states = {}

    def use(i):
        if i % 2:
            codes, columns = enc.encode(data)
            return as_bytes(codes), tuple(columns)
        state = enc.__getstate__()
        states[state] = True
        return enc.decode(data).shape

    # On a busy machine one storm can end without a single encode getting
    # through; storm again until one has, so there is something to compare.
    outcomes = []
    for _ in range(20):
        outcomes += storm(use)
        encoded = {value for kind, value in outcomes if kind == "ok" and len(value) == 2
                   and isinstance(value[1], tuple)}
        if encoded:
            break
    texts = {text for kind, text in outcomes if kind == "refused"}
    assert texts and texts <= {"Already borrowed", "Already mutably borrowed"}
    alone = Encoder()
    codes, columns = alone.encode(data)
    assert encoded == {(as_bytes(codes), tuple(columns))}
    # The states read during the storm are the fresh one and the one of the
    # encoding: nothing in between.
    assert {len(s) for s in states} <= {5, len(alone.__getstate__())}
    assert len(enc.__getstate__()) == len(alone.__getstate__())


# --- a container changed by another thread while it is read -----------------------

def test_an_array_changed_by_another_thread_while_read(fast_switching):
    """Another thread resizes and refills an object array whenever a cell's
    conversion lets it run: each read ends in a result or in the error that
    names the change, never in a crash."""
    rng = np.random.default_rng(7)
    data = np.empty((120, 3), dtype=object)
    for r in range(120):
        data[r] = [Yields(r) if r % 3 == 0 else float(r), "t" if r % 4 else 2.0, float(r)]
    stop = threading.Event()

    def mutate():
        while not stop.is_set():
            k = rng.random()
            try:
                if k < 0.4:
                    data.resize((int(rng.integers(1, 240)), 3), refcheck=False)
                elif k < 0.8 and data.shape[0]:
                    data[int(rng.integers(0, data.shape[0])), int(rng.integers(0, 3))] = \
                        [Yields(1), "s", 2.0, None][int(rng.integers(0, 4))]
                else:
                    data[:] = Yields(3)
            except (ValueError, IndexError):
                pass
            time.sleep(0)

    ends = {"result": 0, "changed": 0}
    mutator = threading.Thread(target=mutate)
    mutator.start()
    try:
        enc, obj = Encoder(), MNAR(mode="max", random_seed=1)
        for i in range(150):
            try:
                enc.encode(data) if i % 2 else obj(data, 0.1)
                ends["result"] += 1
            except RuntimeError as exc:
                assert str(exc) == "the data changed size while it was read", repr(exc)
                assert exc.__notes__[0].startswith("while reading cell (")
                ends["changed"] += 1
    finally:
        stop.set()
        mutator.join()
    assert ends["changed"] > 0
