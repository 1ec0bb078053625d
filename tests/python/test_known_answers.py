"""Known answers: fixed NaN-free data, a seed and a mode give exactly these
holes, so a change of placement shows where users see it.

The MAX, MIN and BLOCK answers are worked out by hand from the rules; the
random draws they depend on come from stream_reference, a plain Python
ChaCha12 stream checked against the published ChaCha test vectors, and the
draws each derivation uses are checked again below. The GM and BLOB answers
come from generator_reference, the rules as plain Python loops, which must
also reproduce every hand-worked answer; so do the answers at the edges:
missing and infinite cells, centres past the largest value, a driver that
loses cells, wide tables, and where a stuck MAR call leaves the stream.
"""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import generator_reference as ref
from gapwright import MAR, MNAR
from stream_reference import CONSTANTS, Stream, chacha_block, chacha_blocks, quarter_round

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


def test_skipped_draws_leave_the_stream_where_the_draws_leave_it():
    # The blocks at once, across a carry into the counter's high word, and
    # draws passed over, against the plain block and draws one by one.
    key = Stream(5).key
    first = 2**32 - 2
    blocks = chacha_blocks(key, first, 4)
    for i, counter in enumerate(range(first, first + 4)):
        assert blocks[i].tolist() == chacha_block(
            [*CONSTANTS, *key, counter & 0xFFFFFFFF, counter >> 32, 0, 0], 12)
    drawn, skipped = Stream(9), Stream(9)
    for s in (drawn, skipped):
        s.next_word()  # not at a block's start
    for _ in range(1001):
        drawn.normal(0.0, 1.0)
    skipped.skip_normals(1001)
    assert skipped.used == drawn.used == 1 + 4 * 1001
    assert skipped.next_word() == drawn.next_word()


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


# Missing and infinite cells, each column a different mix: column 0 holds
# +inf among six present values, column 1 -inf among six, column 2 both
# infinities among seven, column 3 +inf among six.
GAPS = np.array([[1.5, math.nan, -math.inf, 4.0],
                 [math.nan, 2.0, 3.0, math.inf],
                 [7.25, -1.0, math.inf, math.nan],
                 [math.inf, 6.5, 0.5, 2.0],
                 [-2.0, math.nan, math.nan, -3.5],
                 [3.0, 8.0, -math.inf, 9.0],
                 [math.nan, 0.25, 5.0, 1.0],
                 [4.5, -math.inf, 2.5, math.nan]])
# Missing cells only, so a spread stays finite: 5, 6, 4 present values.
HOLED = NOISE[:, :3].copy()
HOLED[[1, 6, 8], 0] = math.nan
HOLED[[2, 7, 4, 0, 3], 2] = math.nan
HOLED[5, 1] = math.nan
# All columns targets: at K 0.8 the capped rate of 3 or 4 columns gives
# ceil(rate x cols / K) = cols, and with no candidate left every target is
# driven by column 0, itself a target that loses cells pass by pass.
ALL_TARGETS_3 = 0.8 - 0.8 / 3
ALL_TARGETS_4 = 0.8 - 0.8 / 4
NOISE_40 = np.random.default_rng(40).normal(size=(5, 40)).round(3)
NOISE_70 = np.random.default_rng(70).normal(size=(4, 70)).round(3)

# More answers of the plain reference, for the rules that the cases above
# do not reach: MNAR GM over missing and infinite cells, centres at or past
# the largest value (mean >= 1), MAR with a driver that loses cells, and
# blobs on tables wider than 32 and than 64 columns.
EDGES = [
    pytest.param(MNAR, dict(mode="gm", random_seed=21), GAPS, 0.3, id="MNAR-GM-gaps"),
    pytest.param(MNAR, dict(mode="gm", variance=0.2, random_seed=22), GAPS, 0.3,
                 id="MNAR-GM-gaps-infinite-spread"),
    pytest.param(MNAR, dict(mode="gm", mean=0.3, variance=0.25, random_seed=23), HOLED, 0.35,
                 id="MNAR-GM-holed-spread"),
    pytest.param(MNAR, dict(mode="gm", mean=1.0, random_seed=24), GAPS, 0.25,
                 id="MNAR-GM-mean-1-gaps"),
    pytest.param(MNAR, dict(mode="gm", mean=1.0, random_seed=25), HOLED, 0.3,
                 id="MNAR-GM-mean-1-holed"),
    pytest.param(MNAR, dict(mode="gm", mean=1.5, variance=0.1, random_seed=26), NOISE, 0.4,
                 id="MNAR-GM-mean-1.5-spread"),
    # An even count of values: the centre is the largest value itself, not
    # the mean of the two largest. One pass (5 holes, 5 columns) takes the
    # value nearest to it from each column.
    pytest.param(MNAR, dict(mode="gm", mean=1.0, random_seed=43), NOISE[:8], 0.125,
                 id="MNAR-GM-mean-1-even-one-pass"),
    pytest.param(MAR, dict(mode="gm", mean=1.0, variance=0.1, random_seed=42), NOISE[:8], 0.3,
                 id="MAR-GM-mean-1-even-spread"),
    pytest.param(MAR, dict(mode="gm", mean=1.0, random_seed=27), NOISE, 0.3,
                 id="MAR-GM-mean-1"),
    pytest.param(MAR, dict(mode="gm", mean=1.25, variance=0.3, random_seed=28), NOISE, 0.3,
                 id="MAR-GM-mean-1.25-spread"),
    pytest.param(MAR, dict(mode="gm", variance=0.4, random_seed=29), NOISE[:, :3], ALL_TARGETS_3,
                 id="MAR-GM-moving-driver"),
    pytest.param(MAR, dict(mode="gm", mean=0.8, variance=0.1, random_seed=30), NOISE[:, 1:],
                 ALL_TARGETS_4, id="MAR-GM-moving-driver-4"),
    pytest.param(MAR, dict(mode="max", random_seed=31), NOISE[:, :4], ALL_TARGETS_4,
                 id="MAR-MAX-moving-driver"),
    pytest.param(MAR, dict(mode="min", random_seed=32), NOISE[:, 2:], ALL_TARGETS_3,
                 id="MAR-MIN-moving-driver"),
    pytest.param(MNAR, dict(mode="blob", n_blobs=2, random_seed=33), NOISE_40, 0.3,
                 id="MNAR-BLOB-40-columns"),
    pytest.param(MNAR, dict(mode="blob", random_seed=34), NOISE_70, 0.3,
                 id="MNAR-BLOB-70-columns"),
]


@pytest.mark.parametrize("cls, args, data, rate", EDGES)
def test_reference_answers_at_the_edges(cls, args, data, rate):
    test_reference_answers(cls, args, data, rate)


def next_call_matches_the_reference(mar, stream, args, k):
    """The object's next call, on NOISE_WIDE, punches the holes that the
    reference punches from `stream`: both streams stand at the same word."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = mar(NOISE_WIDE, 0.3)
    expected = ref.mar(stream, NOISE_WIDE, 0.3, max_missing_per_column=k, **args)
    np.testing.assert_array_equal(out, expected)


# K = 1 caps the rate of 3 columns at 2/3, giving n_t = 2 targets of 10 cells
# each and T = ceil(2/3 x 30) = 21 holes: one more than they hold. 20 passes
# take a cell from each target, the 21st takes none.
STUCK = np.random.default_rng(9).normal(size=(10, 3)).round(3)
STUCK_MODES = [dict(mode="max"), dict(mode="min"), dict(mode="gm", variance=0.3)]


@pytest.mark.parametrize("args", STUCK_MODES, ids=lambda a: a["mode"])
def test_the_stream_after_a_stuck_mar_call(args):
    stream = Stream(35)
    with pytest.raises(ref.Stuck):
        ref.mar(stream, STUCK, 0.9, max_missing_per_column=1, **args)
    # The passes up to the limit draw as if they ran: 500,001 passes of one
    # sample per target for GM; MAX and MIN draw nothing after the order.
    order = Stream(35)
    order.shuffle(range(3))
    assert stream.used == order.used + (4 * 2 * 500_001 if args["mode"] == "gm" else 0)
    mar = MAR(max_missing_per_column=1, random_seed=35, **args)
    with pytest.warns(UserWarning, match="Maximum missing rate: 0.6666666666666667"):
        with pytest.raises(RuntimeError, match="^After 500000 iterations"):
            mar(STUCK, 0.9)
    next_call_matches_the_reference(mar, stream, args, 1)


# Two columns: one target, driven by the other, that gives a cell a pass.
LIMIT_ROWS = 500_002
K_ABOVE_1 = 1.000004


@pytest.mark.parametrize("k, rate, passes", [
    # K = 1: all 500,002 cells of the target are owed, so two passes run
    # past the limit of 500,000, and remove cells.
    pytest.param(1.0, 0.5, LIMIT_ROWS, id="done"),
    # K a little above 1 owes three cells more than the target holds: the
    # pass after its last cell removes nothing, and the call ends there.
    pytest.param(K_ABOVE_1, K_ABOVE_1 / 2, LIMIT_ROWS + 1, id="stuck"),
])
@pytest.mark.parametrize("args", [dict(mode="max"), dict(mode="gm", variance=0.1)],
                         ids=lambda a: a["mode"])
def test_passes_go_on_past_the_limit_while_they_remove_cells(args, k, rate, passes):
    data = np.random.default_rng(4).normal(size=(LIMIT_ROWS, 2))
    mar = MAR(max_missing_per_column=k, random_seed=2, **args)
    if passes == LIMIT_ROWS:
        out = mar(data, rate)
        assert sorted(np.isnan(out).sum(axis=0).tolist()) == [0, LIMIT_ROWS]
    else:
        with pytest.raises(RuntimeError, match="^After 500000 iterations"):
            mar(data, rate)
    # Every pass drew one sample (GM) after the column order.
    stream = Stream(2)
    stream.shuffle(range(2))
    if args["mode"] == "gm":
        stream.skip_normals(passes)
    next_call_matches_the_reference(mar, stream, args, k)
