"""The Dask example: holes partition by partition on a real local cluster."""
import contextlib
import math
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import gapwright

pytestmark = [
    pytest.mark.processes,
    # distributed still calls an event-loop helper that this tornado deprecates.
    pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning"),
]

EXAMPLES = pathlib.Path(__file__).parents[2] / "examples"
ROWS, PARTITIONS, RATE, SEED = 61, 3, 0.3, 11
CASES = [("MNAR", {"mode": "max"}), ("MAR", {"mode": "gm"})]


@contextlib.contextmanager
def cluster(workers):
    with tempfile.TemporaryDirectory() as scratch, \
            LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                         host="127.0.0.1", dashboard_address=None,
                         local_directory=scratch) as local, \
            Client(local) as client:
        yield client


@pytest.fixture(scope="module")
def example():
    # Workers unpickle the task function by its module's name; spawned
    # workers start with this process's sys.path, so they find it too.
    with pytest.MonkeyPatch.context() as patch:
        patch.syspath_prepend(str(EXAMPLES))
        import partitions
        yield partitions
    sys.modules.pop("partitions", None)


@pytest.fixture(scope="module")
def frame(example):
    return example.make_frame(ROWS)


@pytest.fixture(scope="module")
def amputed(example, frame):
    """Every case computed twice on one cluster of two workers, and the
    partitions as Dask cut them."""
    ddf = dd.from_pandas(frame, npartitions=PARTITIONS)
    with cluster(2):
        runs = [[example.ampute(ddf, RATE, SEED, mechanism, **options).compute()
                 for mechanism, options in CASES] for _ in range(2)]
        parts = [ddf.get_partition(number).compute() for number in range(PARTITIONS)]
    return runs, parts


@pytest.mark.parametrize("case", range(len(CASES)))
def test_each_partition_gets_the_holes_of_its_own_seeded_object(example, frame, amputed, case):
    (first, second), parts = amputed
    mechanism, options = CASES[case]
    out = first[case]
    pd.testing.assert_frame_equal(second[case], out)  # a second run on the cluster
    assert out.index.equals(frame.index)
    assert out.dtypes.to_dict() == {"a": np.float64, "b": np.float64, "c": np.float64,
                                    "visits": np.float64, "city": object}
    for number, part in enumerate(parts):
        got = out.loc[part.index]
        assert int((got.isna() & ~part.isna()).to_numpy().sum()) == math.ceil(RATE * part.size)
        seed = example.partition_seed(SEED, number)
        expected = getattr(gapwright, mechanism)(random_seed=seed, **options)(part, RATE)
        expected.index = part.index
        pd.testing.assert_frame_equal(got, expected)


def test_the_script_on_one_worker_gives_the_same_holes(example, frame, amputed, tmp_path):
    (first, _), parts = amputed
    mechanism, options = CASES[0]
    # The script runs from an empty folder and imports the gapwright under test.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        filter(None, [os.path.dirname(gapwright.__file__), os.environ.get("PYTHONPATH")])))
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "partitions.py"), "--rows", str(ROWS),
         "--partitions", str(PARTITIONS), "--workers", "1", "--rate", str(RATE),
         "--seed", str(SEED), "--mechanism", mechanism, "--mode", options["mode"]],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300, check=True)
    table = re.findall(r"^ +(\d+) +(\d+) +(\d+) +(\d+)$", run.stdout, re.MULTILINE)
    assert [tuple(map(int, row)) for row in table] == [
        (number, len(part), math.ceil(RATE * part.size), math.ceil(RATE * part.size))
        for number, part in enumerate(parts)]
    mask = first[0].isna() & ~frame.isna()
    assert re.search(r"^fingerprint: (\w+)$", run.stdout, re.MULTILINE)[1] == example.fingerprint(mask)
    assert list(tmp_path.iterdir()) == []  # the workers' scratch space is gone
