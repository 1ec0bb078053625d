"""The imputation study example, run as a user runs it, on its small size."""
import pathlib
import re
import subprocess
import sys

import pytest

pytestmark = pytest.mark.processes

STUDY = pathlib.Path(__file__).parents[2] / "examples" / "study.py"
MECHANISMS = ["MCAR", "MAR gm", "MAR max", "MAR min",
              "MNAR gm", "MNAR max", "MNAR min", "MNAR block", "MNAR blob"]
RATES = [0.1, 0.5]
DRIVERS = re.compile(r"^  MAR (gm|max|min)\s+([\d.]+): (.+)$")
PAIR = re.compile(r"(\w+) <- (\w+) \(([+-][\d.]+)\)")
ROW = re.compile(r"^(MCAR|MAR \w+|MNAR \w+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)$")


def test_small_study_prints_every_row_and_writes_its_plot(tmp_path):
    done = subprocess.run([sys.executable, str(STUDY), "--small", "--output", str(tmp_path)],
                          capture_output=True, text=True, check=True)
    rows = [m.groups() for m in map(ROW.match, done.stdout.splitlines()) if m]
    # A row per mechanism and rate, in that order.
    assert [(name, float(rate)) for name, rate, *_ in rows] == \
        [(name, rate) for name in MECHANISMS for rate in RATES]
    for name, rate, holes, *scores in rows:
        # Every mechanism but BLOB (whose blobs may overlap) removes exactly
        # ceil(rate * cells) cells, which is the rate itself on 150 x 10.
        if name != "MNAR blob":
            assert float(holes) == float(rate)
        assert all(0 < float(s) < 10 for s in scores)
    # MAR's targets and drivers, read from each call's report, by name.
    names = {"age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"}
    drivers = [m.groups() for m in map(DRIVERS.match, done.stdout.splitlines()) if m]
    assert [(mode, float(rate)) for mode, rate, _ in drivers] == \
        [(mode, rate) for mode in ("gm", "max", "min") for rate in RATES]
    for _, _, pairs in drivers:
        for target, driver, correlation in PAIR.findall(pairs):
            assert {target, driver} <= names and target != driver
            assert -1 <= float(correlation) <= 1
        assert PAIR.sub("", pairs).strip(", ") == ""
    plot = tmp_path / "study.png"
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
