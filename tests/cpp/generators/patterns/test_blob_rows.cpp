// The row-mask cell set of narrow matrices against the plain border walk and
// the plain state of each cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "generators/fixed_cells.hpp"
#include "generators/helpers.hpp"
#include "generators/patterns/blob_rows.hpp"
#include "reference/blobs.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

template <class Word>
void check_against_plain_walk(std::size_t rows, std::size_t cols, double density, Dice& dice) {
  Matrix m{rows, cols, std::vector<double>(rows * cols, 1.0)};
  for (double& v : m.cells())
    if (dice.chance(0.1)) v = qnan;
  FixedColumns fixed(rows);
  for (auto& f : fixed) f = dice.below(cols);
  const auto initial = RowCells<Word>::initial(m, fixed);
  RowCells<Word> cells(initial, cols);
  std::set<std::pair<std::size_t, std::size_t>> held;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      if (c != fixed[r] && dice.chance(density)) {
        cells.insert(r, c);
        held.insert({r, c});
      }
  const auto taken = [&](Cell cell) { return held.contains({cell.row, cell.col}); };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const bool fixed_cell = fixed[r] == c;
      ASSERT_EQ(cells.blocked(r, c), fixed_cell || std::isnan(m.at(r, c)));
      ASSERT_EQ(cells.contains(r, c), fixed_cell || taken({r, c}));
      ASSERT_EQ(cells.walk(rows, {r, c}), gw_ref::border_walk(rows, cols, fixed, taken, {r, c}))
          << rows << "x" << cols << " density " << density << " from " << r << "," << c;
    }
  }
  // Handing the blob over lists exactly its cells and leaves only the fixed
  // cells held.
  std::vector<std::uint64_t> holes((rows * cols + 63) / 64);
  cells.harvest(holes);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t i = r * cols + c;
      ASSERT_EQ((holes[i / 64] >> (i % 64)) & 1u, taken({r, c}) ? 1u : 0u) << r << "," << c;
      ASSERT_EQ(cells.contains(r, c), fixed[r] == c);
    }
  }
  // Nothing of the blob is left for the walk either.
  const auto none_taken = [](Cell) { return false; };
  for (std::size_t r = 0; r < rows; ++r)
    ASSERT_EQ(cells.walk(rows, {r, cols / 2}), gw_ref::border_walk(rows, cols, fixed, none_taken, {r, cols / 2}));
}

}  // namespace

TEST(BlobRows, WalkAndStateMatchThePlainOnes) {
  // Sparse to nearly full sets, so walks end in near, far and no rings;
  // shapes narrower and wider than tall, and the full word widths.
  Dice dice(21);
  const double densities[] = {0.0, 0.3, 0.8, 0.97, 1.0};
  for (double density : densities) {
    for (const auto& [rows, cols] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 1}, {1, 5}, {6, 1}, {9, 2}, {40, 3}, {30, 7}, {50, 20}, {20, 31}, {45, 32}})
      check_against_plain_walk<std::uint32_t>(rows, cols, density, dice);
    for (const auto& [rows, cols] : std::vector<std::pair<std::size_t, std::size_t>>{
             {3, 33}, {90, 40}, {70, 64}, {5, 64}})
      check_against_plain_walk<std::uint64_t>(rows, cols, density, dice);
  }
}
