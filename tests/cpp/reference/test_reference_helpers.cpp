// The plain forms the fast paths are compared with, checked on their own
// against orders and counts worked out by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "generators/helpers.hpp"
#include "reference/column_choice.hpp"
#include "reference/distributions.hpp"

using namespace gapwright;
using namespace gw_test;
using gw_ref::CellList;

TEST(ReferenceRemove, CountsEntriesAndStoresQuietNan) {
  Matrix m = filled(2, 3);
  const Matrix before = m;
  EXPECT_EQ(gw_ref::remove(m, CellList{}), 0u);
  EXPECT_TRUE(same_bits(m, before));
  const CellList twice = {{0, 1}, {0, 1}};
  // The count is of list entries, not of distinct cells: the cell listed twice counts 2 here,
  // while new_holes below finds 1.
  EXPECT_EQ(gw_ref::remove(m, twice), 2u);
  // NaN compares unequal to itself, so the stored value is checked by its bits.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(m.at(0, 1)), UINT64_C(0x7FF8000000000000));
  EXPECT_EQ(new_holes(before, m), 1u);

  // A long list with repeats: every listed cell ends as NaN.
  Matrix big = filled(300, 200);
  CellList cells;
  // The pair repeats after 600 steps, the least common multiple of 300 and 200, so the 100000
  // entries name just 600 distinct cells.
  for (std::size_t i = 0; i < 100000; ++i) cells.push_back({(i * 7) % 300, (i * 13) % 200});
  EXPECT_EQ(gw_ref::remove(big, cells), cells.size());
  for (const Cell& c : cells) ASSERT_TRUE(std::isnan(big.at(c.row, c.col)));
}

namespace {

// Choose, remove, repeat: the rows a column loses, in order, until nothing is left.
std::vector<std::size_t> removal_order(Matrix m, std::size_t present, std::size_t value,
                                       const FixedColumns& fixed, Comparison how, double sample) {
  std::vector<std::size_t> rows;
  // The scan starts afresh on the shrunken matrix each time and ends the loop by returning no
  // cell. The matrix came by value, so the caller's stays whole.
  while (auto cell = gw_ref::choose_cell_scan(m, present, value, fixed, how, sample)) {
    rows.push_back(cell->row);
    // The NaN makes the cell missing for the next scan. Where the column drives itself, it takes
    // the driver value away too.
    m.at(cell->row, cell->col) = qnan;
    // Stops a scan that keeps naming cells: the list then has one row more than the matrix, which
    // no expected order has, so the case fails instead of looping forever.
    if (rows.size() > m.rows()) break;
  }
  return rows;
}

}  // namespace

TEST(ReferenceScan, SelectionOrders) {
  struct Case {
    const char* name;
    std::vector<double> target;
    std::vector<double> driver;  // empty: the target column drives itself
    std::vector<bool> fixed;     // rows whose target cell is fixed
    Comparison how;
    // The value GM measures drivers from; the MAX and MIN cases pass 0.
    double sample;
    std::vector<std::size_t> order;
  };
  // Ties go to the lower row. Drivers 4, 9, 9, 1 under MAX give rows 1, 2, 0, 3. GM with sample
  // 2.5 over 1, 2, 3, 4 has distances 1.5, 0.5, 0.5, 1.5, so rows 1 and 2 go before 0 and 3.
  const Case cases[] = {
      {"max driver ties", {1, 1, 1, 1}, {4, 9, 9, 1}, {}, Comparison::MAX, 0, {1, 2, 0, 3}},
      {"min driver ties", {1, 1, 1, 1}, {4, 9, 9, 1}, {}, Comparison::MIN, 0, {3, 0, 1, 2}},
      {"max takes a NaN driver first", {1, 1, 1}, {3, qnan, 7}, {}, Comparison::MAX, 0, {1, 2, 0}},
      {"min takes a NaN driver last", {1, 1, 1}, {3, qnan, 7}, {}, Comparison::MIN, 0, {0, 2, 1}},
      {"gm takes a NaN driver last", {1, 1, 1}, {3, qnan, 7}, {}, Comparison::GM, 5, {0, 2, 1}},
      {"missing target cells never go", {qnan, 1, 1}, {9, 1, 2}, {}, Comparison::MAX, 0, {2, 1}},
      {"fully missing target", {qnan, qnan}, {1, 2}, {}, Comparison::MAX, 0, {}},
      {"own values, max ties", {1, 5, 5, 2}, {}, {}, Comparison::MAX, 0, {1, 2, 3, 0}},
      {"own values, min ties", {3, 1, 1}, {}, {}, Comparison::MIN, 0, {1, 2, 0}},
      {"gm around the median", {1, 2, 3, 4}, {}, {}, Comparison::GM, 2.5, {1, 2, 0, 3}},
      {"fixed extreme stays", {9, 5, 7}, {}, {true, false, false}, Comparison::MAX, 0, {2, 1}},
      {"missing or fixed only", {qnan, 4}, {}, {false, true}, Comparison::MIN, 0, {}},
      {"signed zeros, max", {-0.0, 0.0}, {}, {}, Comparison::MAX, 0, {1, 0}},
      {"signed zeros, min", {-0.0, 0.0}, {}, {}, Comparison::MIN, 0, {0, 1}},
      {"infinities", {-inf, inf, 5}, {}, {}, Comparison::MAX, 0, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool own = c.driver.empty();
    Matrix m = Matrix::zeros(c.target.size(), own ? 1u : 2u);
    for (std::size_t r = 0; r < m.rows(); ++r) {
      m.at(r, 0) = c.target[r];
      if (!own) m.at(r, 1) = c.driver[r];
    }
    FixedColumns fixed;
    // One entry per row when the case fixes something; otherwise the list stays empty and no cell
    // is held back.
    if (!c.fixed.empty()) {
      // Column 1 (or 1 past the only column) stands for "fixed elsewhere".
      for (bool f : c.fixed) fixed.push_back(f ? 0 : 1);
    }
    EXPECT_EQ(removal_order(m, 0, own ? 0 : 1, fixed, c.how, c.sample), c.order);
  }
}

TEST(ReferenceSort, SortsEveryBitPattern) {
  const std::vector<double> in = {qnan, -0.0, 0.0, -1.0, inf, -qnan, -inf};
  const std::vector<double> out = gw_ref::sorted_by_total_order(in);
  // Total order tells apart what < cannot: a negative NaN sorts below -inf, -0.0 before 0.0, and a
  // positive NaN above inf.
  const std::vector<double> expected = {-qnan, -inf, -1.0, -0.0, 0.0, inf, qnan};
  ASSERT_EQ(out.size(), expected.size());
  // Compared as bits, since == would accept -0.0 for 0.0 and reject equal NaNs.
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected[i])) << i;
}
