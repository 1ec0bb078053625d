#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "generators/distributions.hpp"
#include "generators/mar.hpp"
#include "generators/mar_steps.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// The column order a fresh object with this seed draws on a first call.
std::vector<std::size_t> column_order(std::uint64_t seed, std::size_t cols,
                                      RandomSource* after = nullptr) {
  RandomSource rng = expand_seed(seed);
  std::vector<std::size_t> order(cols);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (cols >= 2) shuffle_tail(rng, order, cols);
  if (after) *after = rng;
  return order;
}

// Coefficients of every pair of columns, cols x cols row-major.
std::vector<double> pearson_correlation(const Matrix& m) {
  std::vector<std::size_t> all(m.cols());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return correlations(m, all, all);
}

std::size_t holes_in_column(const Matrix& m, std::size_t c) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < m.rows(); ++r) n += std::isnan(m.at(r, c)) ? 1 : 0;
  return n;
}

std::string failure_of(Mar& mar, Matrix& m, double rate) {
  try {
    (void)drop(mar, m, rate, {});
  } catch (const InternalFailure& f) {
    return f.message;
  }
  return "";
}

}  // namespace

TEST(Pearson, CoefficientsWithPopulationDivisor) {
  const Matrix m = matrix({{1, 2, 3, 1}, {2, 4, 2, 3}, {3, 6, 1, 2}, {4, 8, 0, 4}});
  const std::vector<double> c = pearson_correlation(m);
  ASSERT_EQ(c.size(), 16u);
  EXPECT_NEAR(c[0 * 4 + 1], 1.0, 1e-15);
  EXPECT_NEAR(c[0 * 4 + 2], -1.0, 1e-15);
  EXPECT_NEAR(c[0 * 4 + 3], 0.8, 1e-15);
  EXPECT_EQ(c[1 * 4 + 3], c[3 * 4 + 1]);
  EXPECT_NEAR(c[3 * 4 + 3], 1.0, 1e-15);
}

TEST(Pearson, RepeatedValueOrNanGivesNanCoefficients) {
  // A plain sum / n mean of 0.1 three times is not 0.1, and the column would
  // get a tiny non-zero spread; every repeated value must give exactly none.
  for (double v : {0.1, -3.3, 1e-300, 123456.789, 1e300, -0.0, 0.7000000000000001}) {
    for (std::size_t rows : {1u, 3u, 7u, 10u}) {
      Matrix m = Matrix::zeros(rows, 2);
      for (std::size_t r = 0; r < rows; ++r) {
        m.at(r, 0) = v;
        m.at(r, 1) = static_cast<double>(r * r);
      }
      const std::vector<double> c = pearson_correlation(m);
      SCOPED_TRACE(std::to_string(v) + " x " + std::to_string(rows));
      EXPECT_TRUE(std::isnan(c[0])) << c[0];
      EXPECT_TRUE(std::isnan(c[1])) << c[1];
      EXPECT_TRUE(std::isnan(c[2])) << c[2];
    }
  }
  const Matrix with_nan = matrix({{1, 5, 2}, {2, qnan, 4}, {3, 1, 5}});
  const std::vector<double> c = pearson_correlation(with_nan);
  for (std::size_t other = 0; other < 3; ++other) {
    EXPECT_TRUE(std::isnan(c[1 * 3 + other]));
    EXPECT_TRUE(std::isnan(c[other * 3 + 1]));
  }
  EXPECT_FALSE(std::isnan(c[0 * 3 + 2]));
}

TEST(Pearson, EmptyInputFails) {
  for (const Matrix& m : {Matrix{0, 3, {}}, Matrix{3, 0, {}}, Matrix{0, 0, {}}}) {
    try {
      pearson_correlation(m);
      ADD_FAILURE() << "no failure";
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.message, "Failed to calculate pearson_correlation: EmptyInput");
    }
    EXPECT_THROW(mar_pairs(m, {}, {}), InternalFailure);
  }
}

TEST(MarPairs, FirstLargestAbsoluteCorrelationElseColumnZero) {
  // Columns: 0 up, 1 down (-1 with 0), 2 up (+1 with 0), 3 at 0.8 with 0,
  // 4 constant, 5 holding a NaN.
  const Matrix m = matrix({{1, 4, 1, 1, 7, 1},
                           {2, 3, 2, 3, 7, qnan},
                           {3, 2, 3, 2, 7, 2},
                           {4, 1, 4, 4, 7, 3}});
  struct Case {
    std::vector<std::size_t> targets, candidates;
    std::vector<Pair> pairs;
  };
  const Case cases[] = {
      {{0}, {3, 1, 2}, {{0, 1}}},           // |-1| = |1|: the first stays
      {{0}, {3, 2, 1}, {{0, 2}}},
      {{0}, {3}, {{0, 3}}},
      {{3}, {}, {{3, 0}}},                  // no candidate at all
      {{2}, {4, 5}, {{2, 0}}},              // constant and NaN columns never drive
      {{0}, {4, 5}, {{0, 0}}},              // fallback even onto the target itself
      {{1, 3}, {5, 0}, {{1, 0}, {3, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(mar_pairs(m, c.targets, c.candidates), c.pairs);
}

TEST(MarDrop, NoTargetStillShufflesCorrelatesAndBuildsDistribution) {
  for (double rate : {0.0, -0.1, qnan}) {
    Mar mar{mode::MAX{}, 0.8, expand_seed(4)};
    Matrix m = filled(6, 4);
    const Matrix before = m;
    RandomSource expected;
    column_order(4, 4, &expected);
    ASSERT_TRUE(drop(mar, m, rate, {}).has_value());
    EXPECT_TRUE(same_bits(m, before));
    EXPECT_TRUE(same_stream(mar.rng, expected));
  }
  // Position 3 of a 3-row column takes the largest value.
  Mar gm{mode::GM{1.0, 0.0}, 0.8, expand_seed(4)};
  Matrix three = filled(3, 3);
  EXPECT_EQ(failure_of(gm, three, 0.0), "");
}

TEST(MarDrop, DataWithoutCellsComesBackAfterTheShuffle) {
  // No rows: the shuffle is drawn, then there is nothing to correlate.
  Mar no_rows_mar{mode::GM{}, 0.8, expand_seed(4)};
  Matrix no_rows{0, 3, {}};
  RandomSource expected;
  column_order(4, 3, &expected);
  ASSERT_TRUE(drop(no_rows_mar, no_rows, 0.5, {}).has_value());
  EXPECT_TRUE(same_stream(no_rows_mar.rng, expected));
  // No columns: the cap warns with -inf and nothing is drawn.
  Recorder r;
  Mar mar{mode::MIN{}, 0.8, expand_seed(1)};
  Matrix m{4, 0, {}};
  ASSERT_TRUE(drop(mar, m, 0.5, r.sink()).has_value());
  EXPECT_TRUE(same_stream(mar.rng, expand_seed(1)));
  EXPECT_EQ(r.seen, (std::vector<std::string>{
                        "Warning: Missing rate too high to ensure MAR properties! Maximum "
                        "missing rate: -inf"}));
  // A negative K gives more targets than columns, and a cap that owes nothing.
  Mar negative{mode::MAX{}, -1.0, expand_seed(8)};
  Matrix three = filled(3, 3);
  const Matrix before = three;
  ASSERT_TRUE(drop(negative, three, -2.0, {}).has_value());
  EXPECT_TRUE(same_bits(three, before));
}

TEST(MarDrop, OneColumnWarnsAndKeepsTheData) {
  Recorder r;
  Mar mar{mode::MAX{}, 0.8, expand_seed(1)};
  Matrix m = filled(5, 1);
  const Matrix before = m;
  ASSERT_TRUE(drop(mar, m, 0.4, r.sink()).has_value());
  EXPECT_TRUE(same_bits(m, before));
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_TRUE(r.seen[0].ends_with("Maximum missing rate: 0"));
}

TEST(MarDrop, LastPassUsesOnlyTheFirstPairs) {
  // T = 25, four targets: six full passes, then one cell for the first target.
  Recorder r;
  Mar mar{mode::MAX{}, 0.8, expand_seed(11)};
  Matrix m = filled(10, 5);
  const std::vector<std::size_t> order = column_order(11, 5);
  ASSERT_TRUE(drop(mar, m, 0.5, r.sink()).has_value());
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(count_nan(m), 25u);
  const std::size_t per_column[] = {7, 6, 6, 6, 0};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(holes_in_column(m, order[i]), per_column[i]) << i;
}

TEST(MarDrop, AllTargetsDrivenByColumnZero) {
  // K = 0.8 on 3 columns caps at 0.5333333333333334, which makes every column
  // a target; with no candidate left they are all driven by column 0, so MAX
  // empties whole rows by column 0's values, largest first.
  Recorder r;
  Mar mar{mode::MAX{}, 0.8, expand_seed(2)};
  const std::vector<double> col0 = {5, 1, 9, 3, 7, 2, 8, 0, 6, 4};
  Matrix m = Matrix::zeros(10, 3);
  for (std::size_t i = 0; i < 10; ++i) {
    m.at(i, 0) = col0[i];
    m.at(i, 1) = 100.0 - static_cast<double>(i);
    m.at(i, 2) = static_cast<double>(i * i % 7);
  }
  const std::vector<std::size_t> order = column_order(2, 3);
  ASSERT_TRUE(drop(mar, m, 0.6, r.sink()).has_value());
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_TRUE(r.seen[0].ends_with("Maximum missing rate: 0.5333333333333334"));
  EXPECT_EQ(count_nan(m), 17u);  // ceil(16.000000000000004)
  for (std::size_t row : {2, 6, 4, 8, 0}) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(m.at(row, c))) << row;
  }
  // The sixth pass runs only the first two pairs.
  EXPECT_TRUE(std::isnan(m.at(9, order[0])));
  EXPECT_TRUE(std::isnan(m.at(9, order[1])));
  EXPECT_FALSE(std::isnan(m.at(9, order[2])));
}

TEST(MarDrop, RemovalOrderFollowsTheDriver) {
  // Two columns, K = 1: n_t = 1 and T = 1, 2, 3 for these rates. The target
  // is whichever column the shuffle puts first; the other one drives it.
  const std::vector<double> a = {4, 9, 9, 1}, b = {1, 2, 3, 4};
  struct Case {
    Mode mode;
    std::vector<std::size_t> by_a, by_b;  // removal order when a or b drives
  };
  const Case cases[] = {
      {mode::MAX{}, {1, 2, 0, 3}, {3, 2, 1, 0}},
      {mode::MIN{}, {3, 0, 1, 2}, {0, 1, 2, 3}},
  };
  for (std::uint64_t seed : {0u, 1u, 2u, 3u}) {
    const std::size_t target = column_order(seed, 2)[0];
    for (const Case& c : cases) {
      const auto& order = target == 1 ? c.by_a : c.by_b;
      for (std::size_t t = 1; t <= 3; ++t) {
        Mar mar{c.mode, 1.0, expand_seed(seed)};
        Matrix m = Matrix::zeros(4, 2);
        for (std::size_t i = 0; i < 4; ++i) {
          m.at(i, 0) = a[i];
          m.at(i, 1) = b[i];
        }
        ASSERT_TRUE(drop(mar, m, 0.125 * static_cast<double>(t), {}).has_value());
        EXPECT_EQ(count_nan(m), t);
        for (std::size_t k = 0; k < t; ++k)
          EXPECT_TRUE(std::isnan(m.at(order[k], target))) << seed << " " << mode_name(c.mode);
      }
    }
  }
}

TEST(MarDrop, SameSeedSameHolesAndCallsMoveOn) {
  Matrix data = filled(12, 4);
  data.at(3, 1) = qnan;
  Mar one{mode::MAX{}, 0.8, expand_seed(3)}, two{mode::MAX{}, 0.8, expand_seed(3)};
  Matrix a = data, b = data;
  ASSERT_TRUE(drop(one, a, 0.3, {}).has_value());
  ASSERT_TRUE(drop(two, b, 0.3, {}).has_value());
  EXPECT_TRUE(same_bits(a, b));
  // MAX draws only the column order, so the second call is a first call of a
  // source that has made exactly one shuffle.
  RandomSource after_one;
  column_order(3, 4, &after_one);
  Mar fresh{mode::MAX{}, 0.8, after_one};
  Matrix second = data, expected = data;
  ASSERT_TRUE(drop(one, second, 0.3, {}).has_value());
  ASSERT_TRUE(drop(fresh, expected, 0.3, {}).has_value());
  EXPECT_TRUE(same_bits(second, expected));
  EXPECT_TRUE(same_stream(one.rng, fresh.rng));
}

TEST(MarDrop, IterationLimitWhenTheTargetCellsRunOut) {
  // K = 1, 3 x 10: n_t = 2 and T = 21 for 20 target cells.
  for (const Mode& mode : {Mode{mode::MAX{}}, Mode{mode::GM{0.5, 0.1}}}) {
    SCOPED_TRACE(std::string(mode_name(mode)));
    Recorder r;
    Mar mar{mode, 1.0, expand_seed(6)};
    Matrix m = filled(10, 3);
    const auto result = drop(mar, m, 0.9, r.sink());
    ASSERT_TRUE(holds<IterationLimit>(result));
    EXPECT_EQ(std::get<IterationLimit>(result.error()).passes, 500000u);
    EXPECT_EQ(r.seen, (std::vector<std::string>{
                          "Warning: Missing rate too high to ensure MAR properties! Maximum "
                          "missing rate: 0.6666666666666667"}));
    EXPECT_EQ(count_nan(m), 20u);
    // The source ends where 500001 full passes leave it: GM draws n_t samples
    // in every pass, MAX nothing after the shuffle.
    RandomSource expected;
    column_order(6, 3, &expected);
    if (std::holds_alternative<mode::GM>(mode))
      for (int i = 0; i < 2 * 500001; ++i) Gauss{0.0, 1.0}.sample(expected);
    EXPECT_TRUE(same_stream(mar.rng, expected));
  }
}

TEST(MarDrop, TargetColumnsStayWithinTheColumnsForAnyPositiveK) {
  struct Case {
    double rate, k;
    std::size_t cols, expected;
  };
  const Case cases[] = {
      {0.5, 0.8, 5, 4},                       // ceil(3.125)
      {0.5333333333333334, 0.8, 3, 3},        // ceil(2.0000000000000004)
      {6.666666666666667e307, 1e308, 3, 2},   // the product overflows: divided first
      {1.5e308, 1.7e308, 2, 2},
      {-2.0, -1.0, 3, 6},                     // a negative K: more than cols, nothing owed
      {0.5, std::nan(""), 3, 0},
      {1e308, INFINITY, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_columns(c.rate, c.k, c.cols), c.expected) << c.rate << " " << c.k;
}

TEST(MarDrop, AHugeKEndsAtTheIterationLimit) {
  // K = 1e308 caps the rate at 6.7e307: the product with the column count
  // overflows, the target count saturates, and three cells cannot give it.
  for (const Mode& mode : {Mode{mode::MAX{}}, Mode{mode::GM{0.5, 0.0}}}) {
    SCOPED_TRACE(std::string(mode_name(mode)));
    Recorder r;
    Mar mar{mode, 1e308, expand_seed(0)};
    Matrix m = filled(1, 3);
    const auto result = drop(mar, m, 1e308, r.sink());
    ASSERT_TRUE(holds<IterationLimit>(result));
    EXPECT_EQ(r.seen.size(), 1u);
  }
}

TEST(MarDrop, IterationLimitWhenTheFirstPairRunsDry) {
  // Column 1 keeps 3 of its 6 cells; K = 1 and rate 0.35 give n_t = 2, T = 7.
  // When column 1 is the first pair, three full passes empty it and the last
  // pass, owing one cell, uses only that pair: nothing more can go although
  // the second target still has cells.
  bool seen_limit = false, seen_done = false;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    Mar mar{mode::MIN{}, 1.0, expand_seed(seed)};
    Matrix m = filled(6, 3);
    for (std::size_t r = 0; r < 3; ++r) m.at(r, 1) = qnan;
    const auto result = drop(mar, m, 0.35, {});
    if (column_order(seed, 3)[0] == 1) {
      EXPECT_TRUE(holds<IterationLimit>(result)) << seed;
      seen_limit = true;
    } else {
      ASSERT_TRUE(result.has_value()) << seed;
      EXPECT_EQ(count_nan(m), 3u + 7u);
      seen_done = true;
    }
  }
  EXPECT_TRUE(seen_limit && seen_done);
}

TEST(MarDrop, InternalFailures) {
  struct Case {
    const char* name;
    Mode mode;
    double k, rate;
    Matrix data;
    std::string message;
  };
  const Case cases[] = {
      {"pattern mode", mode::BLOCK{}, 0.8, 0.3, filled(3, 3), "Mode BLOCK not supported for MAR yet."},
  };
  for (const Case& c : cases) {
    Mar mar{c.mode, c.k, expand_seed(8)};
    Matrix m = c.data;
    EXPECT_EQ(failure_of(mar, m, c.rate), c.message) << c.name;
  }
}
