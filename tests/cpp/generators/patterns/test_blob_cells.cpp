// The cell set of wide matrices against the plain walk: its walks start at the
// ring their last walk from the same cell ended in, which only a uint8_t per
// cell records, so walks that end past ring 254 and walks repeated after the
// set lets go of a blob are where it can go wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "generators/fixed_cells.hpp"
#include "generators/helpers.hpp"
#include "generators/patterns/blob_cells.hpp"
#include "reference/blobs.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

std::string text(const std::optional<Cell>& c) {
  return c ? std::to_string(c->row) + "," + std::to_string(c->col) : "nothing";
}

// A BlobCells and a flag per cell holding the same cells, walked side by side.
// The last column is every row's fixed cell.
class SideBySide {
 public:
  SideBySide(std::size_t rows, std::size_t cols)
      : rows_(rows), cols_(cols), fixed_(rows, cols - 1), cells_(rows, cols), held_(rows * cols) {
    const Matrix m = filled(rows, cols);
    cells_.reset(cell_bits(m, fixed_), fixed_);
  }

  void hold(std::size_t r, std::size_t c) {
    cells_.insert(r, c);
    held_[r * cols_ + c] = true;
  }
  // Every column in [first, last] of every row but the fixed one.
  void hold_span(std::size_t first, std::size_t last) {
    for (std::size_t r = 0; r < rows_; ++r)
      for (std::size_t c = first; c <= last; ++c)
        if (c != fixed_[r]) hold(r, c);
  }
  // Both walks from start; the cell found is held next.
  std::optional<Cell> walk(Cell start) {
    const auto fast = walk_border(rows_, cols_, cells_, start);
    const auto plain = gw_ref::ring_walk(
        rows_, cols_, fixed_, [&](Cell c) { return bool(held_[c.row * cols_ + c.col]); }, start);
    EXPECT_EQ(text(fast), text(plain)) << "from " << text(start);
    if (fast) hold(fast->row, fast->col);
    return fast;
  }
  // The next blob starts with nothing held.
  void forget() {
    cells_.forget();
    held_.assign(held_.size(), false);
  }

 private:
  std::size_t rows_, cols_;
  FixedColumns fixed_;
  BlobCells cells_;
  std::vector<bool> held_;
};

}  // namespace

TEST(BlobCells, RepeatedWalksPastRing254MatchThePlainWalk) {
  struct Case {
    const char* name;
    std::size_t rows, cols;
    std::size_t first, last;  // the held span
    Cell start;
    std::size_t walks;
  };
  // Each span ends one ring short of the ring named, on both sides (clipped
  // by the matrix or the fixed last column where it says so).
  const Case cases[] = {
      {"ring 254 on both sides", 1, 700, 147, 653, {0, 400}, 4},
      {"ring 255 on both sides", 1, 700, 146, 654, {0, 400}, 4},
      {"ring 256", 1, 700, 145, 655, {0, 400}, 4},
      {"ring 301 on the left only", 1, 700, 100, 698, {0, 400}, 3},
      {"ring 511: 255 in eight bits", 1, 1200, 90, 1110, {0, 600}, 4},
      {"ring 254 on two rows", 2, 700, 147, 653, {1, 400}, 6},
      {"ring 255 on four rows", 4, 700, 146, 654, {2, 400}, 10},
      {"nothing left past ring 254", 1, 300, 0, 298, {0, 150}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide set(c.rows, c.cols);
    set.hold_span(c.first, c.last);
    for (std::size_t i = 0; i < c.walks; ++i) set.walk(c.start);
    // The next blob holds only the start: its walk ends in ring 1, wherever
    // the last blob's walks from there ended.
    set.forget();
    set.hold(c.start.row, c.start.col);
    EXPECT_TRUE(set.walk(c.start).has_value());
  }
}
