#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "generators/common.hpp"
#include "helpers.hpp"
#include "reference/column_choice.hpp"

using namespace gapwright;
using namespace gw_test;
using gw_ref::CellList;

TEST(RateCap, CapsWarnsAndCounts) {
  struct Case {
    double k;
    std::size_t rows, cols;
    double rate;
    std::optional<double> warned;  // the maximum the warning carries
    std::size_t count;
  };
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {0.8, 1, 5, 0.7, 0.64, 4},
      {0.8, 1, 5, 0.64, std::nullopt, 4},
      {0.8, 7, 1, 0.5, 0.0, 0},  // one column: nothing can go
      {0.8, 3, 4, qnan, std::nullopt, 0},
      {0.8, 3, 4, -0.1, std::nullopt, 0},
      {0.8, 3, 4, 0.25, std::nullopt, 3},
      {0.8, 3, 4, 0.26, std::nullopt, 4},
      {0.8, 10, 4, 0.9, 0.6000000000000001, 25},
      {1.0, 10, 3, 0.9, 0.6666666666666667, 21},
      {0.8, 0, 0, 0.5, -inf, 0},
      {0.8, 4, 0, 0.5, -inf, 0},
      {qnan, 2, 2, 0.5, std::nullopt, 2},  // no cap against NaN
      {inf, 2, 2, 1e300, std::nullopt, most},
  };
  for (const Case& c : cases) {
    Recorder r;
    const RateTarget t = cap_rate(c.rate, c.k, c.rows, c.cols, r.sink());
    SCOPED_TRACE(std::to_string(c.rate) + " on " + std::to_string(c.rows) + "x" +
                 std::to_string(c.cols));
    EXPECT_EQ(t.count, c.count);
    if (c.warned) {
      EXPECT_EQ(r.seen, (std::vector<Warning>{RateCapped{*c.warned}}));
    } else {
      EXPECT_TRUE(r.seen.empty());
    }
  }
}

TEST(RateCap, WarningFailureStopsTheCall) {
  const Warn refusing = [](const Warning&) { throw_internal("Something went wrong..: filter"); };
  EXPECT_THROW(cap_rate(0.9, 0.8, 3, 3, refusing), InternalFailure);
  EXPECT_NO_THROW(cap_rate(0.1, 0.8, 3, 3, refusing));
}

TEST(SaturatingIndex, MatchesASaturatingCast) {
  EXPECT_EQ(saturating_index(qnan), 0u);
  EXPECT_EQ(saturating_index(-3.5), 0u);
  EXPECT_EQ(saturating_index(-inf), 0u);
  EXPECT_EQ(saturating_index(0.99), 0u);
  EXPECT_EQ(saturating_index(2.7), 2u);
  EXPECT_EQ(saturating_index(18446744073709551616.0), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(saturating_index(inf), std::numeric_limits<std::size_t>::max());
}

TEST(Comparisons, FollowTheTotalOrder) {
  using std::strong_ordering;
  const double neg_nan = -qnan;
  struct Case {
    Comparison how;
    double current, candidate, sample;
    strong_ordering expected;
  };
  const Case cases[] = {
      {Comparison::MAX, 5, qnan, 0, strong_ordering::greater},  // +NaN beats every number
      {Comparison::MIN, 5, qnan, 0, strong_ordering::less},     // and never wins a MIN
      {Comparison::GM, 1, 3, 2, strong_ordering::equal},       // same distance: current stays
      {Comparison::GM, 1, 2.5, 2, strong_ordering::greater},
      {Comparison::MAX, -0.0, 0.0, 0, strong_ordering::greater},
      {Comparison::MIN, -0.0, 0.0, 0, strong_ordering::less},
      {Comparison::MAX, -inf, neg_nan, 0, strong_ordering::less},
      {Comparison::MIN, -inf, neg_nan, 0, strong_ordering::greater},
      {Comparison::MAX, 2, 2, 0, strong_ordering::equal},
      {Comparison::MAX, 1e300, inf, 0, strong_ordering::greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare(c.how, c.current, c.candidate, c.sample), c.expected)
        << static_cast<int>(c.how) << " " << c.current << " " << c.candidate;
  }
  EXPECT_EQ(comparison_for(mode::GM{}), Comparison::GM);
  EXPECT_EQ(comparison_for(mode::MAX{}), Comparison::MAX);
  EXPECT_EQ(comparison_for(mode::MIN{}), Comparison::MIN);
  EXPECT_EQ(comparison_for(mode::BLOCK{}), std::nullopt);
  EXPECT_EQ(comparison_for(mode::BLOB{}), std::nullopt);
}

TEST(Fix, DrawsByMode) {
  // BLOCK: one draw for the whole column, even without rows.
  {
    RandomSource rng = expand_seed(5), expected = rng;
    const std::size_t shape[] = {4, 3};
    const FixedColumns fixed = fix(shape, rng, mode::BLOCK{});
    const std::size_t column = uniform_below(expected, 3);
    EXPECT_EQ(fixed, FixedColumns(4, column));
    EXPECT_TRUE(same_stream(rng, expected));
  }
  {
    RandomSource rng = expand_seed(5), expected = rng;
    const std::size_t shape[] = {0, 3};
    EXPECT_TRUE(fix(shape, rng, mode::BLOCK{}).empty());
    uniform_below(expected, 3);
    EXPECT_TRUE(same_stream(rng, expected));
  }
  // Other modes: one independent draw per row.
  {
    RandomSource rng = expand_seed(5), expected = rng;
    const std::size_t shape[] = {4, 3};
    const FixedColumns fixed = fix(shape, rng, mode::GM{});
    FixedColumns drawn;
    for (int i = 0; i < 4; ++i) drawn.push_back(uniform_below(expected, 3));
    EXPECT_EQ(fixed, drawn);
    EXPECT_TRUE(same_stream(rng, expected));
  }
  {
    RandomSource rng = expand_seed(5), expected = rng;
    const std::size_t shape[] = {0, 0};
    EXPECT_TRUE(fix(shape, rng, mode::MAX{}).empty());
    EXPECT_TRUE(same_stream(rng, expected));
  }
}

TEST(Fix, FailuresNameTheirCause) {
  struct Case {
    std::vector<std::size_t> shape;
    Mode mode;
    std::string message;
  };
  const Case cases[] = {
      {{0, 0}, mode::BLOCK{}, "cannot sample empty range"},
      {{3, 0}, mode::BLOCK{}, "cannot sample empty range"},
      {{2, 0}, mode::GM{}, "cannot sample empty range"},
      // Fails at the first draw, before a list for every row is made.
      {{std::size_t{1} << 60, 0}, mode::MAX{}, "cannot sample empty range"},
      {{5}, mode::MAX{}, "fix() needs at least [rows, cols]"},
  };
  for (const Case& c : cases) {
    RandomSource rng = expand_seed(1);
    try {
      fix(c.shape, rng, c.mode);
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.message, c.message);
    }
  }
}

TEST(Remove, CountsEntriesAndStoresQuietNan) {
  Matrix m = filled(2, 3);
  const Matrix before = m;
  EXPECT_EQ(gw_ref::remove(m, CellList{}), 0u);
  EXPECT_TRUE(same_bits(m, before));
  const CellList twice = {{0, 1}, {0, 1}};
  EXPECT_EQ(gw_ref::remove(m, twice), 2u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(m.at(0, 1)), UINT64_C(0x7FF8000000000000));
  EXPECT_EQ(new_holes(before, m), 1u);

  // A long list with repeats: every listed cell ends as NaN.
  Matrix big = filled(300, 200);
  CellList cells;
  for (std::size_t i = 0; i < 100000; ++i) cells.push_back({(i * 7) % 300, (i * 13) % 200});
  EXPECT_EQ(gw_ref::remove(big, cells), cells.size());
  for (const Cell& c : cells) ASSERT_TRUE(std::isnan(big.at(c.row, c.col)));
}

namespace {

// Choose, remove, repeat: the rows a column loses, in order, until nothing is left.
std::vector<std::size_t> removal_order(Matrix m, std::size_t present, std::size_t value,
                                       const FixedColumns& fixed, Comparison how, double sample) {
  std::vector<std::size_t> rows;
  while (auto cell = gw_ref::choose_cell_scan(m, present, value, fixed, how, sample)) {
    rows.push_back(cell->row);
    m.at(cell->row, cell->col) = qnan;
    if (rows.size() > m.rows()) break;
  }
  return rows;
}

}  // namespace

TEST(ChooseCellScan, SelectionOrders) {
  struct Case {
    const char* name;
    std::vector<double> target;
    std::vector<double> driver;  // empty: the target column drives itself
    std::vector<bool> fixed;     // rows whose target cell is fixed
    Comparison how;
    double sample;
    std::vector<std::size_t> order;
  };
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
    if (!c.fixed.empty()) {
      // Column 1 (or 1 past the only column) stands for "fixed elsewhere".
      for (bool f : c.fixed) fixed.push_back(f ? 0 : 1);
    }
    EXPECT_EQ(removal_order(m, 0, own ? 0 : 1, fixed, c.how, c.sample), c.order);
  }
}
