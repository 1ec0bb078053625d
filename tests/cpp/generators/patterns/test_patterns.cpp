/*
 * Pins down how blocks and blobs choose the cells to blank, from size limits and single draws up
 * to whole drop_in_place calls. Draw order is tested by copying a random source, repeating the
 * expected draws by hand on the copy, and comparing both the results and where the two streams
 * end. Chosen cells are compared with hand-written lists or with the plain gw_ref versions. The
 * helpers turn an accepted block or a grown blob into a cell list in row order, which the size,
 * order and membership checks rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "generators/fixed_cells.hpp"
#include "generators/helpers.hpp"
#include "generators/mnar.hpp"
#include "generators/patterns/blobs.hpp"
#include "generators/patterns/blocks.hpp"
#include "generators/patterns/patterns.hpp"
#include "reference/blobs.hpp"
#include "reference/blocks.hpp"

using namespace gapwright;
using namespace gw_test;
using gw_ref::CellList;

namespace {

std::set<std::pair<std::size_t, std::size_t>> as_set(const CellList& cells) {
  std::set<std::pair<std::size_t, std::size_t>> out;
  for (const Cell& c : cells) out.insert({c.row, c.col});
  return out;
}

// A column index no row uses: nothing fixed.
FixedColumns none_fixed(std::size_t rows) { return FixedColumns(rows, 1000); }

// The cells of the block a pass accepts, row by row from its top-left cell.
CellList accepted_cells(const mode::BLOCK& block, const Matrix& m,
                        std::span<const std::size_t> fixed, std::size_t remaining,
                        RandomSource& rng) {
  const BlockGrid grid(m, fixed);
  const Block b = accepted_block(block, m.rows(), m.cols(), grid, remaining, rng);
  CellList cells;
  for (std::size_t k = 0; k < b.width * b.height; ++k)
    cells.push_back({b.row0 + k / b.width, b.col0 + k % b.width});
  return cells;
}

// One blob grown the way a blob pass grows it, its cells row by row.
std::optional<CellList> grown(const Matrix& m, std::span<const std::size_t> fixed,
                              const BlobPlan& plan) {
  std::vector<std::uint64_t> holes((m.rows() * m.cols() + 63) / 64);
  // A blob that cannot grow gives no value, which callers tell apart from the empty list of a blob
  // of size 0.
  if (!grow_pass(m, fixed, {plan}, 1, holes)) return std::nullopt;
  CellList cells;
  // Bit i stands for cell (i / cols, i % cols): with 8 columns, bit 6 of word 1 is i = 70, the
  // cell (8, 6).
  for (std::size_t i = 0; i < m.rows() * m.cols(); ++i)
    if ((holes[i / 64] >> (i % 64)) & 1u) cells.push_back({i / m.cols(), i % m.cols()});
  return cells;
}

}  // namespace

TEST(BlockLimits, FromFractionsOfTheShape) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  struct Case {
    double width, height;
    std::size_t rows, cols;
    BlockLimits expected;
  };
  // The width is a fraction of the columns and the height one of the rows: 0.5 of 10 columns gives
  // 5, while 0.5 of 2 rows gives 1, lowered to 0. NaN and negative fractions give 0, and infinity
  // stops at the largest size_t, from which the height still loses one.
  const Case cases[] = {
      {0.5, 0.5, 10, 10, {5, 4}},     // the height limit is one less than its floor
      {0.5, 0.5, 2, 10, {5, 0}},      // floor(1.0) - 1
      {0.5, 0.05, 10, 10, {5, 0}},    // floor(0.5) = 0 stays 0
      {0.34, 0.5, 10, 3, {1, 4}},     // the width limit is not lowered
      {qnan, -1.0, 10, 10, {0, 0}},
      {inf, inf, 10, 10, {most, most - 1}},
  };
  for (const Case& c : cases) {
    const BlockLimits l = block_limits(mode::BLOCK{c.width, c.height}, c.rows, c.cols);
    EXPECT_EQ(l.width, c.expected.width) << c.width;
    EXPECT_EQ(l.height, c.expected.height) << c.height;
  }
}

TEST(Blocks, DrawOrderAndBounds) {
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    RandomSource rng = expand_seed(seed), manual = rng;
    const BlockLimits limits{5, 4};
    const Block b = draw_block(rng, 10, 10, limits);
    // Column before row, then width, then height: swapping two draws would change the block a seed
    // gives.
    const std::size_t col0 = uniform_below(manual, 10);
    const std::size_t row0 = uniform_below(manual, 10);
    // The upper end is the smaller of the room to the edge and the limit: col0 = 8 leaves 2
    // columns, so the width is 1 or 2. The outer max keeps the range from ending below 1 when a
    // limit is 0.
    const std::size_t width = uniform_between(manual, 1, std::max<std::size_t>(1, std::min<std::size_t>(10 - col0, 5)));
    const std::size_t height = uniform_between(manual, 1, std::max<std::size_t>(1, std::min<std::size_t>(10 - row0, 4)));
    EXPECT_EQ(b.col0, col0);
    EXPECT_EQ(b.row0, row0);
    EXPECT_EQ(b.width, width);
    EXPECT_EQ(b.height, height);
    // Equal blocks are not enough: one draw too many or too few would shift whatever is drawn next
    // from the source.
    EXPECT_TRUE(same_stream(rng, manual));
    EXPECT_LE(b.col0 + b.width, 10u);
    EXPECT_LE(b.row0 + b.height, 10u);
    EXPECT_LE(b.width, 5u);
    EXPECT_LE(b.height, 4u);
  }
  // Limits of 0 still give 1 x 1 blocks.
  RandomSource rng = expand_seed(1);
  for (int i = 0; i < 50; ++i) {
    const Block b = draw_block(rng, 7, 7, {0, 0});
    EXPECT_EQ(b.width * b.height, 1u);
  }
}

TEST(Blocks, ConflictsWithFixedOrMissingCells) {
  Matrix m = filled(4, 5);
  m.at(3, 4) = qnan;
  const FixedColumns fixed(4, 2);
  struct Case {
    Block block;
    bool conflicts;
  };
  // A block reads as row, column, width, height. {0, 3, 2, 3} covers columns 3 and 4 of rows 0 to
  // 2 and so ends just above the missing (3, 4).
  const Case cases[] = {
      {{0, 0, 2, 4}, false}, {{0, 1, 2, 1}, true},  // covers column 2 of row 0
      {{2, 3, 2, 2}, true},                         // covers the missing (3, 4)
      {{0, 3, 2, 3}, false}, {{3, 0, 2, 1}, false},
  };
  const BlockGrid grid(m, fixed);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.block.row0 << "," << c.block.col0 << " " << c.block.width
                                    << "x" << c.block.height);
    EXPECT_EQ(grid.conflicts(c.block), c.conflicts);
    EXPECT_EQ(gw_ref::block_conflicts(m, fixed, c.block), c.conflicts);
  }
}

TEST(Blocks, PassYieldsAFreeRectangleThatFits) {
  Matrix m = filled(10, 10);
  m.at(4, 4) = m.at(7, 1) = qnan;
  const FixedColumns fixed(10, 3);
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    RandomSource rng = expand_seed(seed);
    // Runs from 1 to 12, less than the 20 cells of a 5 x 4 block, so that the budget can be
    // tighter than the size limits.
    const std::size_t remaining = 1 + seed % 12;
    const CellList cells = accepted_cells(mode::BLOCK{}, m, fixed, remaining, rng);
    ASSERT_FALSE(cells.empty());
    ASSERT_LE(cells.size(), remaining);
    // Row by row from the top-left cell.
    const Cell first = cells.front(), last = cells.back();
    // First and last cell are opposite corners because the list is in row order, so they give the
    // width and height that the cell count must fill.
    const std::size_t width = last.col - first.col + 1, height = last.row - first.row + 1;
    ASSERT_EQ(cells.size(), width * height);
    EXPECT_LE(width, 5u);
    EXPECT_LE(height, 4u);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      EXPECT_EQ(cells[k], (Cell{first.row + k / width, first.col + k % width}));
      EXPECT_NE(cells[k].col, 3u);
      EXPECT_FALSE(std::isnan(m.at(cells[k].row, cells[k].col)));
    }
    if (remaining == 1) {
      EXPECT_EQ(cells.size(), 1u);
    }
  }
}

TEST(Blobs, PlanSizesAddUpToTheRemainder) {
  bool saw_whole_first = false;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    RandomSource rng = expand_seed(seed), manual = rng;
    const std::vector<BlobPlan> plan = plan_blobs(rng, 3, 8, 6, 10);
    ASSERT_EQ(plan.size(), 3u);
    std::size_t left = 10;
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(plan[j].centre_col, uniform_below(manual, 6));
      EXPECT_EQ(plan[j].centre_row, uniform_below(manual, 8));
      // The last blob takes what is left without a draw. The others draw from 0 to at least 1, so
      // a blob can still get size 1 when nothing is left.
      const std::size_t size = j == 2 ? left : uniform_between(manual, 0, std::max<std::size_t>(1, left));
      EXPECT_EQ(plan[j].size, size);
      // Such an extra 1 exceeds `left`, and plain unsigned subtraction would wrap round to a huge
      // remainder.
      left = left > size ? left - size : 0;
      EXPECT_EQ(plan[j].seed, next_double_word(manual));
    }
    EXPECT_TRUE(same_stream(rng, manual));
    // The sum can pass 10: sizes 10, 1 and 0 add up to 11.
    EXPECT_GE(plan[0].size + plan[1].size + plan[2].size, 10u);
    if (plan[0].size == 10) {
      saw_whole_first = true;
      EXPECT_LE(plan[1].size, 1u);
      EXPECT_EQ(plan[2].size, 0u);
    }
  }
  // Makes sure that at least one seed took the branch above, which would otherwise pass without
  // testing anything.
  EXPECT_TRUE(saw_whole_first);
  RandomSource rng = expand_seed(3);
  const std::vector<BlobPlan> one = plan_blobs(rng, 1, 5, 5, 17);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size, 17u);
  EXPECT_TRUE(plan_blobs(rng, 0, 5, 5, 17).empty());
}

TEST(Blobs, BorderWalkOrder) {
  using Visits = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* name;
    std::size_t rows, cols;
    Cell start;
    Visits visits;
  };
  // After the start come cols - 1 growing rings, each clipped to the matrix and its outline read
  // row by row. Clipping makes cells recur: from (0, 0), ring 1 is rows 0 to 1 by columns 0 to 1,
  // start included, and ring 2 is the outline of rows 0 to 2 by columns 0 to 2, which leaves out
  // (1, 1).
  const Case cases[] = {
      {"3 x 3 from the middle",
       3, 3, {1, 1},
       {{1, 1},
        {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2},
        {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
      {"clipped at the top-left corner",
       4, 3, {0, 0},
       {{0, 0},
        {0, 0}, {0, 1}, {1, 0}, {1, 1},
        {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
      {"one row", 1, 3, {0, 1}, {{0, 1}, {0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}}},
      {"one column reaches no neighbour", 5, 1, {2, 0}, {{2, 0}}},
  };
  for (const Case& c : cases) {
    Visits seen;
    const FixedColumns fixed = none_fixed(c.rows);
    const auto found = gw_ref::border_walk(c.rows, c.cols, fixed, [&](Cell cell) {
      seen.push_back({cell.row, cell.col});
      return true;  // everything taken: the walk visits all it can
    }, c.start);
    EXPECT_FALSE(found.has_value()) << c.name;
    EXPECT_EQ(seen, c.visits) << c.name;
  }
  // The first usable cell on the walk wins; a fixed cell is never usable.
  const FixedColumns fixed = {0};
  // The start (0, 1) is taken and (0, 0) is fixed, so only (0, 2) is left; taking that too leaves
  // the walk with no answer.
  std::set<std::pair<std::size_t, std::size_t>> taken = {{0, 1}};
  auto is_taken = [&](Cell cell) { return taken.count({cell.row, cell.col}) > 0; };
  EXPECT_EQ(gw_ref::border_walk(1, 3, fixed, is_taken, {0, 1}), (Cell{0, 2}));
  taken.insert({0, 2});
  EXPECT_EQ(gw_ref::border_walk(1, 3, fixed, is_taken, {0, 1}), std::nullopt);
}

TEST(Blobs, RingWalkFindsTheBorderWalksCell) {
  // Held cells at random plus a fully held band of columns, so walks from the
  // band end near, far (past ring 254 on the wide shapes) or nowhere; some
  // cells fixed. Both walks must give the same cell from every start tried.
  struct Shape {
    std::size_t rows, cols, starts;
  };
  const Shape shapes[] = {{1, 1, 1}, {1, 3, 3},     {5, 1, 5},    {6, 4, 24},  {40, 3, 120},
                          {9, 70, 200}, {1, 700, 150}, {2, 900, 150}, {4, 600, 150}};
  std::size_t far = 0, none = 0;
  Dice d(404);
  for (const Shape& s : shapes) {
    for (int round = 0; round < 4; ++round) {
      // The band keeps at least the middle third or so: with 900 columns a is at most 300 and b at
      // least 599. Since a <= b for the widths used here, the start drawn below has a valid range.
      const std::size_t a = d.below(s.cols / 3 + 1), b = s.cols - 1 - d.below(s.cols / 3 + 1);
      const double density = d.pick<double>({0.0, 0.5, 0.95, 1.0});
      const double gaps = d.pick<double>({0.0, 0.001});
      std::vector<bool> held(s.rows * s.cols);
      for (std::size_t r = 0; r < s.rows; ++r)
        for (std::size_t c = 0; c < s.cols; ++c)
          held[r * s.cols + c] = (c >= a && c <= b && !d.chance(gaps)) || d.chance(density);
      FixedColumns fixed = none_fixed(s.rows);
      if (round % 2 == 1)
        for (auto& f : fixed) f = d.below(s.cols);
      const auto taken = [&](Cell c) { return bool(held[c.row * s.cols + c.col]); };
      for (std::size_t i = 0; i < s.starts; ++i) {
        const Cell start{d.below(s.rows), a + d.below(b - a + 1)};
        const auto ring = gw_ref::ring_walk(s.rows, s.cols, fixed, taken, start);
        ASSERT_EQ(ring, gw_ref::border_walk(s.rows, s.cols, fixed, taken, start))
            << s.rows << "x" << s.cols << " from " << start.row << "," << start.col;
        if (!ring) {
          ++none;
        } else if (std::max(ring->col, start.col) - std::min(ring->col, start.col) > 254) {
          // The column distance is larger minus smaller, as a plain unsigned difference would wrap
          // when the cell lies left of the start.
          ++far;
        }
      }
    }
  }
  // Equality alone would also hold if all walks ended nearby, so these counts make sure that far
  // and empty walks did occur.
  EXPECT_GT(far, 40u);
  EXPECT_GT(none, 200u);
}

TEST(Blobs, GrowToTheirSizeFromTheirOwnSource) {
  // 1 x 3, column 0 fixed, centre column 1: the first cell is (0, 1); drawing
  // it again walks to (0, 2), even when (0, 2) is already missing.
  for (bool missing : {false, true}) {
    Matrix m = filled(1, 3);
    if (missing) m.at(0, 2) = qnan;
    const FixedColumns fixed = {0};
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      // The plan reads as centre column, centre row, size, seed. Column 0 is fixed, so two cells
      // are just what a blob can hold here.
      const auto cells = grown(m, fixed, {1, 0, 2, seed});
      ASSERT_TRUE(cells.has_value());
      EXPECT_EQ(as_set(*cells), (std::set<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 2}}));
    }
  }
  // Any matrix: exactly `size` distinct cells, none fixed, the drawn ones present;
  // the same plan always grows the same blob, the one the plain growth grows.
  Matrix m = filled(20, 8);
  for (std::size_t i = 0; i < m.cells().size(); i += 7) m.cells()[i] = qnan;
  FixedColumns fixed(20);
  for (std::size_t r = 0; r < 20; ++r) fixed[r] = (r * 5) % 8;
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    // Sizes run from 5 to 44, well under the 140 cells that are not fixed, so each plan can be
    // met.
    const BlobPlan plan{seed % 8, (seed * 3) % 20, 5 + seed % 40, seed};
    const auto cells = grown(m, fixed, plan);
    ASSERT_TRUE(cells.has_value());
    EXPECT_EQ(cells->size(), plan.size);
    EXPECT_EQ(as_set(*cells).size(), plan.size);
    for (const Cell& c : *cells) EXPECT_NE(fixed[c.row], c.col);
    EXPECT_EQ(grown(m, fixed, plan), cells);
    const auto plain = gw_ref::grow_blob(m, fixed, plan);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(as_set(*plain), as_set(*cells));
  }
  EXPECT_EQ(grown(m, fixed, {0, 0, 0, 1}), CellList{});
}

TEST(Blobs, GiveUpWhenTheyCannotGrow) {
  struct Case {
    const char* name;
    Matrix data;
    FixedColumns fixed;
    BlobPlan plan;
  };
  // The first plan asks for 21 cells where 30 less the 10 fixed ones leave 20.
  const Case cases[] = {
      // More cells than are not fixed.
      {"too big", filled(10, 3), FixedColumns(10, 1), {1, 5, 21, 7}},
      // One column: every cell is fixed.
      {"one column", filled(6, 1), FixedColumns(6, 0), {0, 2, 1, 7}},
      // Draws from centre column 0 of three reach column 1 once in ~10^11:
      // with (0, 0) fixed the blob has nowhere to start.
      {"out of reach", filled(1, 3), FixedColumns{0}, {0, 0, 1, 7}},
      // All reachable cells missing, the walk never starts.
      {"only missing cells", matrix({{qnan, qnan, 1}, {qnan, qnan, 2}}), FixedColumns{2, 2},
       {0, 0, 1, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grown(c.data, c.fixed, c.plan), std::nullopt) << c.name;
    EXPECT_EQ(gw_ref::grow_blob(c.data, c.fixed, c.plan), std::nullopt) << c.name;
  }
}

TEST(PatternLoop, ErrorsAndNothingToDo) {
  Matrix m = filled(3, 3);
  const FixedColumns fixed(3, 0);
  RandomSource rng = expand_seed(1);
  for (const Mode& mode : {Mode{mode::MAX{}}, Mode{mode::GM{0.25, 1.0}}, Mode{mode::MIN{}}}) {
    const auto result = pattern_loop(mode, m, fixed, 2, rng, Warn{});
    ASSERT_TRUE(holds<InvalidPattern>(result));
    // The error carries the mode it was given, parameters and all.
    EXPECT_EQ(debug_text(std::get<InvalidPattern>(result.error()).mode), debug_text(mode));
    // With 0 cells to remove the same mode is accepted, because there is nothing to do.
    EXPECT_TRUE(pattern_loop(mode, m, fixed, 0, rng, Warn{}).has_value());
  }
  // With no blobs no pass can remove a cell, and the error reports the 4 asked for and the 0
  // removed.
  const auto none = pattern_loop(mode::BLOB{0}, m, fixed, 4, rng, Warn{});
  ASSERT_TRUE(holds<CannotRemoveMore>(none));
  EXPECT_EQ(std::get<CannotRemoveMore>(none.error()).requested, 4u);
  EXPECT_EQ(std::get<CannotRemoveMore>(none.error()).removed, 0u);
}

TEST(PatternDrop, BlockSparesTheFixedColumnAndCountsExactly) {
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    Mnar mnar{mode::BLOCK{}, 0.8, expand_seed(seed)};
    Matrix m = filled(12, 6);
    m.at(2, 2) = m.at(9, 4) = qnan;
    const Matrix before = m;
    RandomSource rng = expand_seed(seed);
    const std::size_t shape[] = {12, 6};
    // Repeats the first draws of the call below from the same seed to learn which column it keeps.
    // That holds only while fix comes first on the source.
    const std::size_t kept = fix(shape, rng, mode::BLOCK{})[0];
    ASSERT_TRUE(drop_in_place(mnar, m, 0.5, {}).has_value());
    // Half of 72 cells is 36; the two cells missing beforehand are not counted.
    EXPECT_EQ(new_holes(before, m), 36u);
    for (std::size_t r = 0; r < 12; ++r)
      EXPECT_EQ(std::isnan(m.at(r, kept)), std::isnan(before.at(r, kept)));
  }
  // Target count 1: one cell, neither fixed nor already missing.
  Mnar one{mode::BLOCK{}, 0.8, expand_seed(3)};
  Matrix m = filled(5, 5);
  const Matrix before = m;
  ASSERT_TRUE(drop_in_place(one, m, 0.04, {}).has_value());
  EXPECT_EQ(new_holes(before, m), 1u);
}

TEST(PatternDrop, BlobsStayWithinTheTarget) {
  for (std::size_t blobs : {1u, 2u, 3u, 6u}) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      Mnar mnar{mode::BLOB{blobs}, 0.8, expand_seed(seed)};
      Matrix m = filled(15, 7);
      const Matrix before = m;
      RandomSource rng = expand_seed(seed);
      const std::size_t shape[] = {15, 7};
      // Blobs fix a column per row rather than one for the matrix, so the check at the end uses
      // each row's own.
      const FixedColumns fixed = fix(shape, rng, mode::BLOB{});
      ASSERT_TRUE(drop_in_place(mnar, m, 0.3, {}).has_value());
      const std::size_t holes = new_holes(before, m);
      EXPECT_GT(holes, 0u);
      // T = ceil(0.3 * 105) = 32. Sizes add up to T, plus one for each blob
      // that draws 1 from [0, 1] once nothing is left; shared cells fall short.
      EXPECT_LE(holes, 32u + blobs - 1);
      // A lone blob shares no cells with another and takes the whole target, so the count is
      // exact.
      if (blobs == 1) {
        EXPECT_EQ(holes, 32u);
      }
      for (std::size_t r = 0; r < 15; ++r) EXPECT_FALSE(std::isnan(m.at(r, fixed[r])));
    }
  }
}
