#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "generators/distributions.hpp"
#include "generators/mar.hpp"
#include "generators/mar_steps.hpp"
#include "generators/pair_tiles.hpp"
#include "helpers.hpp"
#include "reference/generators.hpp"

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
  return correlations(copy_all_columns(m), all, all);
}

std::size_t holes_in_column(const Matrix& m, std::size_t c) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < m.rows(); ++r) n += std::isnan(m.at(r, c)) ? 1 : 0;
  return n;
}

std::string failure_of(Mar& mar, Matrix& m, double rate) {
  try {
    (void)drop_in_place(mar, m, rate, {});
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
}

TEST(Pearson, OverTheRowsBothColumnsHold) {
  // Column 1 misses row 1, column 2 rows 2 and 3, column 3 all but row 0.
  const Matrix m = matrix({{1, 5, 2, 7}, {2, qnan, 4, qnan}, {3, 1, qnan, qnan}, {4, 3, qnan, qnan}});
  const std::vector<double> c = pearson_correlation(m);
  const auto at = [&](std::size_t a, std::size_t b) { return c[a * 4 + b]; };
  // 0 and 1 over rows 0, 2, 3: (1, 5), (3, 1), (4, 3).
  const double r01 = -4.0 / std::sqrt(14.0 / 3.0 * 8.0);
  EXPECT_NEAR(at(0, 1), r01, 1e-15);
  EXPECT_EQ(at(0, 1), at(1, 0));
  EXPECT_NEAR(at(0, 2), 1.0, 1e-15);            // rows 0 and 1 only
  EXPECT_TRUE(std::isnan(at(1, 2))) << at(1, 2);  // row 0 alone
  EXPECT_TRUE(std::isnan(at(0, 3))) << at(0, 3);
  EXPECT_TRUE(std::isnan(at(3, 3))) << at(3, 3);
  EXPECT_NEAR(at(1, 1), 1.0, 1e-15);
}

TEST(Pearson, AMissingCellElsewhereLeavesCompleteColumnsBitForBit) {
  // Two complete columns keep the very double they have without any NaN in
  // the table, and an infinity still gives NaN.
  Dice d(77);
  Matrix clean = Matrix::zeros(500, 4);
  for (double& v : clean.cells()) v = std::round(d.unit() * 1000.0) / 7.0;
  Matrix holey = clean;
  for (std::size_t r = 0; r < 500; r += 3) holey.at(r, 2) = qnan;
  holey.at(5, 3) = std::numeric_limits<double>::infinity();
  clean.at(5, 3) = std::numeric_limits<double>::infinity();
  const std::vector<double> a = pearson_correlation(clean), b = pearson_correlation(holey);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a[0 * 4 + 1]), std::bit_cast<std::uint64_t>(b[0 * 4 + 1]));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a[1 * 4 + 0]), std::bit_cast<std::uint64_t>(b[1 * 4 + 0]));
  EXPECT_FALSE(std::isnan(b[0 * 4 + 2]));
  EXPECT_NE(a[0 * 4 + 2], b[0 * 4 + 2]);
  for (std::size_t other = 0; other < 4; ++other) EXPECT_TRUE(std::isnan(b[3 * 4 + other]));
}

TEST(Pearson, PairsWithHolesMatchThePlainFormBitForBit) {
  // More rows than one block of a tile's pass and not a multiple of it; more
  // columns than one tile holds either way. Columns: values with ties and
  // holes, one column holes only, one whose first rows miss (later shifts),
  // one of one repeated value with holes, an infinity; three without a hole
  // (one of signed zeros), whose pairs are summed over all rows.
  Dice d(5);
  const std::size_t rows = 613, cols = 13;
  Matrix m = Matrix::zeros(rows, cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      double v = std::round(d.unit() * 40.0) / 4.0 - 5.0;
      if (c == 3) v = r < 200 ? qnan : v;
      if (c == 4) v = 2.5;
      if (c == 5) v = d.chance(0.5) ? -0.0 : 0.0 + static_cast<double>(d.below(2));
      const bool complete = c == 5 || c >= 11;
      m.at(r, c) = c == 2 || (!complete && d.chance(0.1)) ? qnan : v;
    }
  m.at(17, 6) = inf;
  const std::vector<double> c = pearson_correlation(m);
  for (std::size_t a = 0; a < cols; ++a)
    for (std::size_t b = 0; b < cols; ++b) {
      const double want = gw_ref::plain_correlation(m, a, b);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(c[a * cols + b]), std::bit_cast<std::uint64_t>(want))
          << a << ", " << b << ": " << c[a * cols + b] << " against " << want;
    }
  // The narrow vectors every processor has give the same bits as the widest.
  const ColumnCopy columns = copy_all_columns(m);
  std::vector<double> wide(tile_pairs), narrow(tile_pairs);
  Tile t{};
  for (std::size_t i = 0; i < tile_as; ++i) t.a[i] = columns.column(i * 3).data();
  for (std::size_t j = 0; j < tile_bs; ++j) t.b[j] = columns.column(j + 5).data();
  for (bool widest : {true, false}) {
    for (std::size_t k = 0; k < tile_pairs; ++k) t.out[k] = &(widest ? wide : narrow)[k];
    tile_coefficients(t, rows, widest);
  }
  for (std::size_t k = 0; k < tile_pairs; ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(wide[k]), std::bit_cast<std::uint64_t>(narrow[k])) << k;
    const double want =
        gw_ref::plain_correlation(m, (k / tile_bs) * 3, k % tile_bs + 5);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(narrow[k]), std::bit_cast<std::uint64_t>(want)) << k;
  }
  // So do the product sums of complete columns.
  ProductTile p{};
  double sums[2][tile_pairs];
  for (std::size_t i = 0; i < tile_as; ++i) {
    p.columns.a[i] = columns.column(i % 2 == 0 ? 5 : 11).data();
    p.shift_a[i] = m.at(0, i % 2 == 0 ? 5 : 11);
    p.mean_a[i] = 0.25 * static_cast<double>(i);
  }
  for (std::size_t j = 0; j < tile_bs; ++j) {
    p.columns.b[j] = columns.column(11 + j % 2).data();
    p.shift_b[j] = m.at(0, 11 + j % 2);
    p.mean_b[j] = -0.5 * static_cast<double>(j);
  }
  tile_product_sums(p, rows, sums[0], true);
  tile_product_sums(p, rows, sums[1], false);
  for (std::size_t k = 0; k < tile_pairs; ++k) {
    double want = 0.0;
    const std::size_t i = k / tile_bs, j = k % tile_bs;
    for (std::size_t r = 0; r < rows; ++r)
      want += (p.columns.a[i][r] - p.shift_a[i] - p.mean_a[i]) *
              (p.columns.b[j][r] - p.shift_b[j] - p.mean_b[j]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[0][k]), std::bit_cast<std::uint64_t>(want)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[1][k]), std::bit_cast<std::uint64_t>(want)) << k;
  }
}

TEST(Pearson, EmptyInputFails) {
  for (const Matrix& m : {Matrix{0, 3, {}}, Matrix{3, 0, {}}, Matrix{0, 0, {}}}) {
    try {
      pearson_correlation(m);
      ADD_FAILURE() << "no failure";
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.message, "Failed to calculate pearson_correlation: EmptyInput");
    }
    // Whatever the lists hold.
    EXPECT_THROW(correlations(copy_all_columns(m), {}, {}), InternalFailure);
  }
}

TEST(MarPairs, FirstLargestAbsoluteCorrelationElseColumnZero) {
  // Columns: 0 up, 1 down (-1 with 0), 2 up (+1 with 0), 3 at 0.8 with 0,
  // 4 constant, 5 holding a NaN: over the other rows about -0.98 with 1,
  // +0.98 with 2 and 3.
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
      {{2}, {4}, {{2, 0}}},                 // a constant column never drives
      {{2}, {4, 5}, {{2, 5}}},              // a column with a NaN does
      {{0}, {4}, {{0, 0}}},                 // fallback even onto the target itself
      {{1, 3}, {5, 0}, {{1, 0}, {3, 5}}},
  };
  const ColumnCopy columns = copy_all_columns(m);
  for (const Case& c : cases) {
    const std::vector<double> r = correlations(columns, c.targets, c.candidates);
    EXPECT_EQ(mar_pairs(r, c.targets, c.candidates), c.pairs);
  }
}

TEST(MarDrop, NoTargetStillShufflesCorrelatesAndBuildsDistribution) {
  for (double rate : {0.0, -0.1, qnan}) {
    Mar mar{mode::MAX{}, 0.8, expand_seed(4)};
    Matrix m = filled(6, 4);
    const Matrix before = m;
    RandomSource expected;
    column_order(4, 4, &expected);
    ASSERT_TRUE(drop_in_place(mar, m, rate, {}).has_value());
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
  ASSERT_TRUE(drop_in_place(no_rows_mar, no_rows, 0.5, {}).has_value());
  EXPECT_TRUE(same_stream(no_rows_mar.rng, expected));
  // No columns: the cap warns with -inf and nothing is drawn.
  Recorder r;
  Mar mar{mode::MIN{}, 0.8, expand_seed(1)};
  Matrix m{4, 0, {}};
  ASSERT_TRUE(drop_in_place(mar, m, 0.5, r.sink()).has_value());
  EXPECT_TRUE(same_stream(mar.rng, expand_seed(1)));
  EXPECT_EQ(r.seen, (std::vector<Warning>{RateCapped{-inf}}));
  // A negative K gives more targets than columns, and a cap that owes nothing.
  Mar negative{mode::MAX{}, -1.0, expand_seed(8)};
  Matrix three = filled(3, 3);
  const Matrix before = three;
  ASSERT_TRUE(drop_in_place(negative, three, -2.0, {}).has_value());
  EXPECT_TRUE(same_bits(three, before));
}

TEST(MarDrop, OneColumnWarnsAndKeepsTheData) {
  Recorder r;
  Mar mar{mode::MAX{}, 0.8, expand_seed(1)};
  Matrix m = filled(5, 1);
  const Matrix before = m;
  ASSERT_TRUE(drop_in_place(mar, m, 0.4, r.sink()).has_value());
  EXPECT_TRUE(same_bits(m, before));
  EXPECT_EQ(r.seen, (std::vector<Warning>{RateCapped{0.0}}));
}

TEST(MarDrop, LastPassUsesOnlyTheFirstPairs) {
  // T = 25, four targets: six full passes, then one cell for the first target.
  Recorder r;
  Mar mar{mode::MAX{}, 0.8, expand_seed(11)};
  Matrix m = filled(10, 5);
  const std::vector<std::size_t> order = column_order(11, 5);
  ASSERT_TRUE(drop_in_place(mar, m, 0.5, r.sink()).has_value());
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
  ASSERT_TRUE(drop_in_place(mar, m, 0.6, r.sink()).has_value());
  EXPECT_EQ(r.seen, (std::vector<Warning>{RateCapped{0.5333333333333334}}));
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
        ASSERT_TRUE(drop_in_place(mar, m, 0.125 * static_cast<double>(t), {}).has_value());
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
  ASSERT_TRUE(drop_in_place(one, a, 0.3, {}).has_value());
  ASSERT_TRUE(drop_in_place(two, b, 0.3, {}).has_value());
  EXPECT_TRUE(same_bits(a, b));
  // MAX draws only the column order, so the second call is a first call of a
  // source that has made exactly one shuffle.
  RandomSource after_one;
  column_order(3, 4, &after_one);
  Mar fresh{mode::MAX{}, 0.8, after_one};
  Matrix second = data, expected = data;
  ASSERT_TRUE(drop_in_place(one, second, 0.3, {}).has_value());
  ASSERT_TRUE(drop_in_place(fresh, expected, 0.3, {}).has_value());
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
    const auto result = drop_in_place(mar, m, 0.9, r.sink());
    ASSERT_TRUE(holds<IterationLimit>(result));
    const IterationLimit& limit = std::get<IterationLimit>(result.error());
    EXPECT_EQ(limit.passes, 500000u);
    ASSERT_TRUE(limit.shortfall.has_value());
    EXPECT_EQ(limit.shortfall->targets, 2u);
    EXPECT_EQ(limit.shortfall->present, 20u);
    EXPECT_EQ(limit.shortfall->requested, 21u);
    EXPECT_EQ(r.seen, (std::vector<Warning>{RateCapped{0.6666666666666667}}));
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
    const auto result = drop_in_place(mar, m, 1e308, r.sink());
    ASSERT_TRUE(holds<IterationLimit>(result));
    EXPECT_EQ(r.seen.size(), 1u);
  }
}

TEST(MarDrop, LaterPairsTakeOverWhenTheFirstRunDry) {
  // Column 1 keeps 3 of its 6 cells; K = 1 and rate 0.35 give n_t = 2, T = 7,
  // and the targets hold 9 or 12 present cells. When column 1 is the first
  // pair, three full passes empty it and the last pass, owing one cell, takes
  // it from the second target instead.
  bool seen_first_dry = false;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    Mar mar{mode::MIN{}, 1.0, expand_seed(seed)};
    Matrix m = filled(6, 3);
    for (std::size_t r = 0; r < 3; ++r) m.at(r, 1) = qnan;
    const std::vector<std::size_t> order = column_order(seed, 3);
    const auto result = drop_in_place(mar, m, 0.35, {});
    ASSERT_TRUE(result.has_value()) << seed;
    if (order[0] == 1) {
      seen_first_dry = true;
      EXPECT_EQ(holes_in_column(m, 1), 6u) << seed;
      EXPECT_EQ(holes_in_column(m, order[1]), 4u) << seed;
    }
    EXPECT_EQ(count_nan(m), 3u + 7u) << seed;
  }
  EXPECT_TRUE(seen_first_dry);
}

TEST(MarDrop, MoreTargetsWhenTheyHoldTooFewCells) {
  // Four columns, K = 1, rate 0.25: n_t = 1 and T = 10 of 40 cells. Every
  // column but the last in the order misses 7 of its 10 cells, so the first
  // target holds 3; the second and third join (holding 9 together), and the
  // last column stays to drive. Without them the call would stop at 3.
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    const std::vector<std::size_t> order = column_order(seed, 4);
    Matrix m = filled(10, 4);
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t r = 0; r < 7; ++r) m.at(r, order[i]) = qnan;
    Mar mar{mode::MAX{}, 1.0, expand_seed(seed)};
    const auto result = drop_in_place(mar, m, 0.25, {});
    // 9 present cells in three targets, T = 10: one short even so.
    ASSERT_FALSE(result.has_value()) << seed;
    const auto& limit = std::get<IterationLimit>(result.error());
    ASSERT_TRUE(limit.shortfall.has_value());
    EXPECT_EQ(limit.shortfall->targets, 3u);
    EXPECT_EQ(limit.shortfall->present, 9u);
    EXPECT_EQ(limit.shortfall->requested, 10u);
    EXPECT_EQ(count_nan(m), 21u + 9u);
    EXPECT_EQ(holes_in_column(m, order[3]), 0u);
    // One cell more in the third column: exactly T.
    Matrix more = filled(10, 4);
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t r = 0; r < (i == 2 ? 6u : 7u); ++r) more.at(r, order[i]) = qnan;
    Mar again{mode::MAX{}, 1.0, expand_seed(seed)};
    ASSERT_TRUE(drop_in_place(again, more, 0.25, {}).has_value()) << seed;
    EXPECT_EQ(count_nan(more), 20u + 10u);
    EXPECT_EQ(holes_in_column(more, order[3]), 0u);
  }
}

TEST(MarDrop, AMissingDriverValueGoesLastInEveryMode) {
  // Two columns, K = 1: one target, driven by the other. The driver misses
  // rows 1 and 3; rows with a number go first in every mode, then rows 1, 3.
  const double rows_a[] = {4, qnan, 9, -qnan, 1, 6};
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    const std::size_t target = column_order(seed, 2)[0], driver = 1 - target;
    struct Case {
      Mode mode;
      std::vector<std::size_t> order;  // rows in the order they lose the target cell
    };
    const Case cases[] = {{mode::MAX{}, {2, 5, 0, 4, 1, 3}},
                          {mode::MIN{}, {4, 0, 5, 2, 1, 3}},
                          {mode::GM{0.5, 0.0}, {}}};
    for (const Case& c : cases) {
      for (std::size_t t = 1; t <= 6; ++t) {
        Matrix m = Matrix::zeros(6, 2);
        for (std::size_t r = 0; r < 6; ++r) {
          m.at(r, driver) = rows_a[r];
          m.at(r, target) = static_cast<double>(r) + 0.5;
        }
        Mar mar{c.mode, 1.0, expand_seed(seed)};
        // T = t (the cap is 0.5).
        ASSERT_TRUE(drop_in_place(mar, m, (static_cast<double>(t) - 0.5) / 12.0, {}).has_value());
        if (c.order.empty()) {
          // GM: the missing ones go only once every number has gone.
          const bool missing_gone = std::isnan(m.at(1, target)) || std::isnan(m.at(3, target));
          EXPECT_EQ(missing_gone, t > 4) << seed << " " << t;
        } else {
          for (std::size_t k = 0; k < t; ++k)
            EXPECT_TRUE(std::isnan(m.at(c.order[k], target)))
                << seed << " " << mode_name(c.mode) << " " << t;
        }
        EXPECT_EQ(holes_in_column(m, target), t);
      }
    }
  }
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
      {"pattern mode", mode::BLOCK{}, 0.8, 0.3, filled(3, 3),
       "a pattern mode reached MAR's value passes"},
  };
  for (const Case& c : cases) {
    Mar mar{c.mode, c.k, expand_seed(8)};
    Matrix m = c.data;
    EXPECT_EQ(failure_of(mar, m, c.rate), c.message) << c.name;
  }
}
