"""Known answers: fixed NaN-free data, a seed and a mode give exactly these
holes, so a change of placement shows where users see it.

The MAX, MIN and BLOCK answers are worked out by hand from the rules; the
random draws they depend on come from stream_reference, a plain Python
ChaCha12 stream checked against the published ChaCha test vectors, and the
draws each derivation uses are checked again below. The GM and BLOB answers
come from generator_reference, the rules as plain Python loops, which must
also reproduce every hand-worked answer.
"""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import generator_reference as ref
from gapwright import MAR, MNAR
from stream_reference import CONSTANTS, Stream, chacha_block, quarter_round

# 4 x 3, every column without ties.
SMALL = np.array([[1.0, 8.0, 5.0],
                  [4.0, 2.0, 9.0],
                  [7.0, 6.0, 3.0],
                  [2.0, 5.0, 6.0]])
# Two columns with correlation -0.8: each drives the other.
PAIR = np.array([[1.0, 40.0], [3.0, 10.0], [2.0, 30.0], [4.0, 20.0]])
# Pearson correlations: (0, 1) -0.326, (0, 2) -0.3, (1, 2) 0.9325.
TRIO = np.array([[1.0, 9.0, 5.0],
                 [2.0, 2.0, 1.0],
                 [3.0, 7.0, 4.0],
                 [4.0, 1.0, 2.0],
                 [5.0, 6.0, 3.0]])
# Ties: equal values where the choice is made.
TIES = np.array([[5.0, 1.0, 2.0],
                 [5.0, 3.0, 7.0],
                 [5.0, 3.0, 7.0],
                 [1.0, 3.0, 7.0]])
PAIR_TIED = np.array([[1.0, 40.0], [4.0, 10.0], [2.0, 30.0], [4.0, 20.0]])
# Column medians 2.5, 25, 2.5.
RAMPS = np.array([[1.0, 10.0, 4.0],
                  [2.0, 20.0, 3.0],
                  [3.0, 30.0, 2.0],
                  [4.0, 40.0, 1.0]])
GRID_4x4 = np.arange(16.0).reshape(4, 4)
GRID_6x4 = np.arange(24.0).reshape(6, 4)

# (class, arguments, data, rate, holes as (row, column)). Notation: fix =
# the protected column of each row (MNAR: one uniform_below(cols) per row;
# BLOCK one for all rows); "order" = the column shuffle of MAR.
HAND = [
    # T = ceil(0.25 * 12) = 3 = cols: one pass over all columns, no draw
    # beyond fix = [1, 0, 2, 1]. Column 0 without row 1: 1, 7, 2 -> row 2;
    # column 1 only rows 1, 2 (its 8 in row 0 is protected): 2, 6 -> row 2;
    # column 2 without row 2: 5, 9, 6 -> row 1.
    pytest.param(MNAR, dict(mode="max", random_seed=3), SMALL, 0.25,
                 {(2, 0), (2, 1), (1, 2)}, id="MNAR-MAX"),
    # The same pass by the smallest value: column 0 rows 0, 2, 3 -> 1 in row
    # 0; column 1 rows 1, 2 -> 2 in row 1; column 2 rows 0, 1, 3 (its 3 in
    # row 2 is protected) -> 5 in row 0.
    pytest.param(MNAR, dict(mode="min", random_seed=3), SMALL, 0.25,
                 {(0, 0), (1, 1), (0, 2)}, id="MNAR-MIN"),
    # T = ceil(0.3 * 12) = 4, fix = [1, 0, 0, 0]. Pass 1, all columns:
    # column 0 has only row 0 -> (0, 0); column 1 rows 1, 2, 3: 2, 6, 5 ->
    # (2, 1); column 2 all rows -> 9, (1, 2). Pass 2, remaining 1 < 3:
    # reservoir_pick(0, 3, 1) draws uniform_below(2) = 0 (column 1 replaces
    # 0), uniform_below(3) = 0 (column 2 replaces 1): column 2, rows 0, 2, 3
    # left: 5, 3, 6 -> (3, 2).
    pytest.param(MNAR, dict(mode="max", random_seed=7), SMALL, 0.3,
                 {(0, 0), (2, 1), (1, 2), (3, 2)}, id="MNAR-MAX-reservoir"),
    # Ties go to the earliest row. fix = [1, 0, 2, 1] as above: column 0
    # rows 0, 2, 3: 5, 5, 1 -> row 0; column 1 rows 1, 2: 3, 3 -> row 1;
    # column 2 rows 0, 1, 3: 2, 7, 7 -> row 1.
    pytest.param(MNAR, dict(mode="max", random_seed=3), TIES, 0.25,
                 {(0, 0), (1, 1), (1, 2)}, id="MNAR-MAX-ties"),
    # GM with variance 0: every target is the column's median, whatever the
    # normal draw. fix = [1, 0, 2, 1]: column 0 rows 0, 2, 3: 1, 3, 4 ->
    # 3 is nearest 2.5 (the 2 of row 1 is protected); column 1 rows 1, 2: 20
    # and 30 both 5 from 25 -> row 1; column 2 rows 0, 1, 3: 4, 3, 1 -> 3.
    pytest.param(MNAR, dict(mode="gm", random_seed=3), RAMPS, 0.25,
                 {(2, 0), (1, 1), (1, 2)}, id="MNAR-GM-median"),
    # Two columns, K 0.8: T = ceil(0.25 * 8) = 2, one target column
    # (ceil(0.25 * 2 / 0.8) = 1). The shuffle's one draw c =
    # uniform_below(12!/1) swaps slot 1 with slot c mod 2: seed 0 gives 0 ->
    # order [1, 0]: target 1 driven by column 0, whose largest values are
    # in rows 3 (4) and 1 (3).
    pytest.param(MAR, dict(mode="max", random_seed=0), PAIR, 0.25,
                 {(3, 1), (1, 1)}, id="MAR-MAX-target-1"),
    # Seed 1 gives c mod 2 = 1 -> order [0, 1]: target 0 driven by column 1,
    # largest in rows 0 (40) and 2 (30).
    pytest.param(MAR, dict(mode="max", random_seed=1), PAIR, 0.25,
                 {(0, 0), (2, 0)}, id="MAR-MAX-target-0"),
    # Seed 0, order [1, 0], by the smallest driver values: rows 0 (1), 2 (2).
    pytest.param(MAR, dict(mode="min", random_seed=0), PAIR, 0.25,
                 {(0, 1), (2, 1)}, id="MAR-MIN"),
    # One hole (T = ceil(0.125 * 8) = 1), seed 0: target 1 driven by
    # column 0, whose largest value 4 is in rows 1 and 3: the earlier goes.
    pytest.param(MAR, dict(mode="max", random_seed=0), PAIR_TIED, 0.125,
                 {(1, 1)}, id="MAR-MAX-tie"),
    # Three columns: T = ceil(0.2 * 15) = 3, one target (ceil(0.75)). Seed 3
    # orders [2, 0, 1]: target 2, candidates 0 (|r| 0.3) then 1 (|r|
    # 0.9325): driver 1. One cell per pass by the smallest of column 1:
    # rows 3 (1), 1 (2), 4 (6).
    pytest.param(MAR, dict(mode="min", random_seed=3), TRIO, 0.2,
                 {(3, 2), (1, 2), (4, 2)}, id="MAR-MIN-driver"),
    # Seed 4 orders [2, 1, 0]: the same target and driver, found first this
    # time; by the largest of column 1: rows 0 (9), 2 (7), 4 (6).
    pytest.param(MAR, dict(mode="max", random_seed=4), TRIO, 0.2,
                 {(0, 2), (2, 2), (4, 2)}, id="MAR-MAX-driver"),
    # 4 x 4, T = ceil(0.125 * 16) = 2; width limit floor(0.5 * 4) = 2, height
    # limit floor(0.5 * 4) - 1 = 1. fix: column 3. Blocks (row0, col0,
    # width x height): pass 1: (2, 2, 2x1) covers the protected (2, 3):
    # limits lowered to 1, 0; (2, 0, 1x1) taken. Pass 2, remaining 1, limits
    # back to 2, 1: (0, 1, 2x1), (3, 0, 2x1), (2, 2, 2x1) too big; (1, 3,
    # 1x1) protected: limits 1, 0; (3, 0, 1x1) taken.
    pytest.param(MNAR, dict(mode="block", random_seed=0), GRID_4x4, 0.125,
                 {(2, 0), (3, 0)}, id="MNAR-BLOCK-4x4"),
    # 6 x 4, T = ceil(0.2 * 24) = 5; limits 2 and floor(3) - 1 = 2. fix:
    # column 3. Pass 1: (4, 3, 1x1) protected: limits 1, 1; (1, 1, 1x1)
    # taken. Pass 2, remaining 4, limits 2, 2: (3, 1, 2x2) taken: rows 3-4,
    # columns 1-2.
    pytest.param(MNAR, dict(mode="block", random_seed=1), GRID_6x4, 0.2,
                 {(1, 1), (3, 1), (3, 2), (4, 1), (4, 2)}, id="MNAR-BLOCK-6x4"),
]

# The draws the derivations above rely on, from the plain stream.
DRAWS = [
    (3, lambda s: [s.uniform_below(3) for _ in range(4)], [1, 0, 2, 1]),
    (7, lambda s: [s.uniform_below(3) for _ in range(4)] + [s.uniform_below(2), s.uniform_below(3)],
     [1, 0, 0, 0, 0, 0]),
    (0, lambda s: s.uniform_below(479001600) % 2, 0),
    (1, lambda s: s.uniform_below(479001600) % 2, 1),
    (3, lambda s: s.shuffle(range(3)), [2, 0, 1]),
    (4, lambda s: s.shuffle(range(3)), [2, 1, 0]),
    # fix, then each block's col0, row0, width, height with its bounds.
    (0, lambda s: [s.uniform_below(4)] + [
        (s.uniform_below(4), s.uniform_below(4), s.uniform_between(1, w), s.uniform_between(1, 1))
        for w in (2, 1, 2, 2, 2, 1, 1)],
     [3, (2, 2, 2, 1), (0, 2, 1, 1), (1, 0, 2, 1), (0, 3, 2, 1), (2, 2, 2, 1), (3, 1, 1, 1),
      (0, 3, 1, 1)]),
    (1, lambda s: [s.uniform_below(4)] + [
        (s.uniform_below(4), s.uniform_below(6), s.uniform_between(1, w), s.uniform_between(1, h))
        for w, h in ((1, 2), (1, 1), (2, 2))],
     [3, (3, 4, 1, 1), (1, 1, 1, 1), (1, 3, 2, 2)]),
]


def holes_of(out, data):
    return {tuple(int(i) for i in cell) for cell in np.argwhere(np.isnan(out) & ~np.isnan(data))}


def run(cls, args, data, rate):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return cls(**args)(data, rate)


@pytest.mark.parametrize("cls, args, data, rate, holes", HAND)
def test_hand_worked_holes(cls, args, data, rate, holes):
    out = run(cls, args, data, rate)
    assert holes_of(out, data) == holes
    kept = ~np.isnan(out)
    assert np.array_equal(out[kept], data[kept])


def reference(cls, args, data, rate):
    args = dict(args)
    stream = Stream(args.pop("random_seed"))
    make = ref.mar if cls is MAR else ref.mnar
    return make(stream, data, rate, **{k: v.lower() if k == "mode" else v for k, v in args.items()})


@pytest.mark.parametrize("cls, args, data, rate, holes", HAND)
def test_reference_reproduces_the_hand_worked_holes(cls, args, data, rate, holes):
    assert holes_of(reference(cls, args, data, rate), data) == holes


@pytest.mark.parametrize("seed, draw, expected", DRAWS)
def test_draws_behind_the_derivations(seed, draw, expected):
    assert draw(Stream(seed)) == expected


def test_reference_stream_matches_published_chacha_vectors():
    # The quarter round and the 20-round block function of the published
    # ChaCha20 definition (key 00..1f, counter 1, nonce 0:9:4a:0 in words
    # 13-15); the stream runs the same rounds, 12 of them.
    words = [0x11111111, 0x01020304, 0x9B8D6F43, 0x01234567]
    quarter_round(words, 0, 1, 2, 3)
    assert words == [0xEA2A92F4, 0xCB1CF8CE, 0x4581472E, 0x5881C4BB]
    key = [int.from_bytes(bytes(range(4 * i, 4 * i + 4)), "little") for i in range(8)]
    block = chacha_block([*CONSTANTS, *key, 1, 0x09000000, 0x4A000000, 0], 20)
    assert block == [0xE4E7F110, 0x15593BD1, 0x1FDD0F50, 0xC47120A3,
                     0xC7F4D1C7, 0x0368C033, 0x9AAA2204, 0x4E6CD4C3,
                     0x466482D2, 0x09AA9F07, 0x05D7C214, 0xA2028BD9,
                     0xD19C12B5, 0xB94E16DE, 0xE883D0CB, 0x4E3C50A2]


def test_frame_with_a_text_column():
    # SMALL with its middle column as texts: codes by byte order apple 0,
    # fig 1, pear 2, so the column reads [2, 0, 1, 0]. MNAR-MAX's derivation
    # (fix [1, 0, 2, 1]): column a -> row 2; column t only rows 1, 2 (pear in
    # row 0 is protected): codes 0, 1 -> fig in row 2; column b -> row 1.
    frame = pd.DataFrame({"a": [1.0, 4.0, 7.0, 2.0], "t": ["pear", "apple", "fig", "apple"],
                          "b": [5, 9, 3, 6]})
    out = MNAR(mode="max", random_seed=3)(frame, 0.25)
    expected = pd.DataFrame({"a": [1.0, 4.0, math.nan, 2.0],
                             "t": ["pear", "apple", None, "apple"],
                             "b": [5.0, math.nan, 3.0, 6.0]})
    pd.testing.assert_frame_equal(out, expected)


# Drawn once from a fixed generator: NaN-free, no ties.
NOISE = np.random.default_rng(20240611).normal(size=(9, 5)).round(3)
NOISE_WIDE = np.random.default_rng(7).normal(size=(6, 12)).round(3)

# Answers of the plain reference (GM draws normal targets, BLOB grows
# clusters from its own child streams: too many draws to follow by hand).
REFERENCE = [
    pytest.param(MNAR, dict(mode="gm", random_seed=11), NOISE, 0.3, id="MNAR-GM"),
    pytest.param(MNAR, dict(mode="gm", mean=0.2, variance=0.3, random_seed=12), NOISE, 0.5,
                 id="MNAR-GM-spread"),
    pytest.param(MAR, dict(mode="gm", random_seed=13), NOISE, 0.3, id="MAR-GM"),
    pytest.param(MAR, dict(mode="gm", mean=0.7, variance=0.2, max_missing_per_column=0.5,
                           random_seed=14), NOISE, 0.2, id="MAR-GM-spread"),
    pytest.param(MNAR, dict(mode="blob", random_seed=15), NOISE, 0.3, id="MNAR-BLOB"),
    pytest.param(MNAR, dict(mode="blob", n_blobs=1, random_seed=16), NOISE_WIDE, 0.4,
                 id="MNAR-BLOB-one"),
    pytest.param(MNAR, dict(mode="blob", n_blobs=5, random_seed=17), NOISE_WIDE, 0.6,
                 id="MNAR-BLOB-five"),
]


@pytest.mark.parametrize("cls, args, data, rate", REFERENCE)
def test_reference_answers(cls, args, data, rate):
    expected = reference(cls, args, data, rate)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = cls(**args)(data, rate)
    np.testing.assert_array_equal(out, expected)
    # BLOB alone may fall short of the target, and says so.
    target = math.ceil(rate * data.size)
    short = np.isnan(out).sum() < target
    assert any("Blobs placed" in str(w.message) for w in caught) == short
