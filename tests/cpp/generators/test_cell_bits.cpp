/*
 * Compares the bit passes with plain per-cell answers on random tables. A table and a copy with
 * extra NaNs give the present cells, the cells of flagged columns and the new holes. Those holes
 * are then counted, spread into bytes and written out as a table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "generators/cell_bits.hpp"
#include "generators/helpers.hpp"

using namespace gapwright;
using gw_test::Dice;

// Every pass against a loop over the cells, on shapes that end inside a word
// and span many pieces of the parallel passes.
TEST(CellBits, PassesMatchACellLoop) {
  Dice d(21);
  // Two shapes have no cells, 7 by 9 stops one bit short of a 64-bit word, and 65 by 1 runs one
  // bit past it.
  for (auto [rows, cols] : {std::pair<std::size_t, std::size_t>{0, 3}, {3, 0}, {1, 1}, {7, 9},
                            {65, 1}, {3000, 7}, {1000, 333}}) {
    const Matrix before = gw_test::random_matrix(d, rows, cols, 0.3);
    Matrix after = before;
    // This may hit cells that were already NaN, which must not count as new holes.
    for (double& v : after.cells())
      if (d.chance(0.4)) v = gw_test::qnan;
    std::vector<std::uint8_t> flags(cols);
    for (auto& f : flags) f = d.chance(0.5);

    const CellBits present = present_cells(before.cells(), rows, cols);
    const CellBits flagged = present_cells(before.cells(), rows, cols, flags);
    const CellBits fresh = new_holes(present, after.cells());
    std::vector<std::uint64_t> per_column(cols, 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < rows * cols; ++i) {
      const bool was = !std::isnan(before.cells()[i]);
      ASSERT_EQ(present.test(i), was) << i;
      ASSERT_EQ(flagged.test(i), was && flags[i % cols] != 0) << i;
      const bool hole = was && std::isnan(after.cells()[i]);
      ASSERT_EQ(fresh.test(i), hole) << i;
      per_column[i % cols] += hole;
      total += hole;
    }
    EXPECT_EQ(count_per_column(fresh), per_column);
    EXPECT_EQ(count(fresh), total);

    // The 7 is neither answer, so a byte the pass fails to write shows up.
    std::vector<std::uint8_t> bytes(rows * cols, 7);
    fill_bytes(fresh, bytes);
    Matrix written = Matrix::zeros(rows, cols);
    write_holes(fresh, before.cells(), written.cells());
    for (std::size_t i = 0; i < rows * cols; ++i) {
      EXPECT_EQ(bytes[i], fresh.test(i) ? 1 : 0);
      const double want = fresh.test(i) ? gw_test::qnan : before.cells()[i];
      // NaN never equals itself, so missingness is compared first and values only where a number
      // is expected.
      EXPECT_EQ(std::isnan(written.cells()[i]), std::isnan(want)) << i;
      if (!std::isnan(want)) {
        EXPECT_EQ(written.cells()[i], want) << i;
      }
    }
  }
}
