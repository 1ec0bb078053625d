/*
 * Checks the small pieces the generators share: the rate cap and its cell count, the conversion of
 * doubles to indices, the ordering of two values, and the random choice of fixed columns. Most
 * tests walk a table of cases. Those on random draws copy the generator first, repeat the expected
 * draws by hand on the copy, and then require both streams to stand at the same point.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "generators/rate_cap.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

TEST(RateCap, CapsWarnsAndCounts) {
  struct Case {
    double k;
    std::size_t rows, cols;
    double rate;
    // Empty when the rate must pass without a warning.
    std::optional<double> warned;  // the maximum the warning carries
    std::size_t count;
  };
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  // The cap follows k - k / cols. For the first row it is 0.8 - 0.8 / 5 = 0.64, and 0.64 * 5 cells
  // = 3.2 rounds up to 4. A rate equal to the cap is not over it, so the second row stays silent.
  // Without columns the division gives infinity and the cap becomes -inf. With infinite k the cap
  // is inf - inf, a NaN that no rate exceeds, so the huge count saturates.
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
      // Comparing the whole list also proves that the warning came exactly once.
      EXPECT_EQ(r.seen, (std::vector<Warning>{RateCapped{*c.warned}}));
    } else {
      EXPECT_TRUE(r.seen.empty());
    }
  }
}

TEST(RateCap, WarningFailureStopsTheCall) {
  const Warn refusing = [](const Warning&) { throw_internal("Something went wrong..: filter"); };
  // The cap here is about 0.533, so 0.9 reaches the throwing callback and its exception must come
  // through. A rate of 0.1 stays below the cap and never calls it.
  EXPECT_THROW(cap_rate(0.9, 0.8, 3, 3, refusing), InternalFailure);
  EXPECT_NO_THROW(cap_rate(0.1, 0.8, 3, 3, refusing));
}

TEST(SaturatingIndex, MatchesASaturatingCast) {
  EXPECT_EQ(saturating_index(qnan), 0u);
  EXPECT_EQ(saturating_index(-3.5), 0u);
  EXPECT_EQ(saturating_index(-inf), 0u);
  EXPECT_EQ(saturating_index(0.99), 0u);
  EXPECT_EQ(saturating_index(2.7), 2u);
  // This is 2^64, one more than the largest 64-bit index. A plain cast of it, of a NaN or of -3.5
  // would be undefined behaviour.
  EXPECT_EQ(saturating_index(18446744073709551616.0), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(saturating_index(inf), std::numeric_limits<std::size_t>::max());
}

TEST(Comparisons, FollowTheTotalOrder) {
  using std::strong_ordering;
  // Flipping the sign bit puts this NaN below -inf in the total order, while the positive one sits
  // above +inf.
  const double neg_nan = -qnan;
  struct Case {
    Comparison how;
    double current, candidate, sample;
    strong_ordering expected;
  };
  // The result is greater when the candidate should replace the current value and less when it
  // should not. Under GM with sample 2, the values 1 and 3 tie at distance 1, while 2.5 is closer
  // than 1 and wins. The zeros are not equal here: -0.0 ranks below 0.0.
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
  // These modes do not rank values, so they have no comparison.
  EXPECT_EQ(comparison_for(mode::BLOCK{}), std::nullopt);
  EXPECT_EQ(comparison_for(mode::BLOB{}), std::nullopt);
}

TEST(Fix, DrawsByMode) {
  // BLOCK: one draw for the whole column, even without rows.
  {
    // The copy must be made before fix draws, or the hand-made draw below would start from a later
    // state.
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
    // Only the step of the stream matters here, so the drawn column is dropped.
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
    // With no rows there is no draw, so having no columns does no harm. BLOCK on the same shape
    // fails, because it draws regardless of rows.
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
      // Reached only when fix returns normally. It records the failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.message, c.message);
    }
  }
}
