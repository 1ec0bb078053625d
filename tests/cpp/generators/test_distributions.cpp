#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "generators/column_copy.hpp"
#include "generators/distributions.hpp"
#include "helpers.hpp"
#include "reference/distributions.hpp"

using namespace gapwright;
using namespace gw_test;

TEST(GetDistribution, CentreAndWidthPerColumn) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double mean, var;
    double centre, width;  // NaN centre: expect NaN
  };
  const double big = 1e308;
  const Case cases[] = {
      {"odd median", {3, 1, 2}, 0.5, 0.0, 2.0, 0.0},
      {"even median", {4, 1, 3, 2}, 0.5, 0.1, 2.5, 0.1 * 3.0},
      {"even, position n reads the last value", {4, 1, 3, 2}, 1.0, 0.0, 4.0, 0.0},
      {"mean 0", {3, 1, 2}, 0.0, 1.0, 1.0, 2.0},
      {"negative mean", {3, 1, 2}, -1.0, 1.0, 1.0, 2.0},
      {"NaN mean", {3, 1, 2}, qnan, 1.0, 1.0, 2.0},
      // Past the end: the largest, as a position before the start takes the smallest.
      {"odd, position n clamps to the last", {3, 1, 2}, 1.0, 0.0, 3.0, 0.0},
      {"even, position past n clamps", {4, 1, 3, 2}, 1.5, 0.0, 4.0, 0.0},
      {"huge mean", {3, 1, 2}, 1e300, 0.0, 3.0, 0.0},
      // Missing cells take no part: n counts the present ones.
      {"NaN in the column", {1, qnan, 2, 5}, 0.5, 1.0, 2.0, 4.0},
      {"negative NaN in the column", {-qnan, 7, 1}, 0.5, 0.5, 4.0, 3.0},
      {"no present value", {qnan, qnan}, 0.5, 1.0, qnan, 0.0},
      // A NaN width is none.
      {"infinity with var 0", {1, inf, 2}, 0.5, 0.0, 2.0, 0.0},
      {"infinity with var 0.1", {1, inf, 2}, 0.5, 0.1, 2.0, inf},
      {"overflowing range with var 0", {-big, big}, 0.5, 0.0, 0.0, 0.0},
      {"both infinities", {-inf, inf, 0}, 0.5, 1.0, 0.0, inf},
      {"NaN var", {3, 1, 2}, 0.5, qnan, 2.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix m{c.values.size(), 1, c.values};
    const Distribution d = get_distribution(copy_all_columns(m), c.mean, c.var);
    ASSERT_EQ(d.size(), 1u);
    if (std::isnan(c.centre)) {
      EXPECT_TRUE(std::isnan(d[0].mean));
    } else {
      EXPECT_EQ(d[0].mean, c.centre);
    }
    EXPECT_EQ(d[0].std_dev, c.width);
    // The plain one, from a full sort, agrees bit for bit.
    const Distribution plain = gw_ref::plain_distribution(m, c.mean, c.var);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(plain[0].mean), std::bit_cast<std::uint64_t>(d[0].mean));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(plain[0].std_dev),
              std::bit_cast<std::uint64_t>(d[0].std_dev));
  }
  // Columns keep their order.
  const Distribution two =
      get_distribution(copy_all_columns(matrix({{1, 10}, {3, 30}, {2, 20}})), 0.5, 1.0);
  EXPECT_EQ(two[0].mean, 2.0);
  EXPECT_EQ(two[1].mean, 20.0);
  EXPECT_EQ(two[1].std_dev, 20.0);
  EXPECT_TRUE(get_distribution(copy_all_columns(Matrix{3, 0, {}}), 0.5, 0.0).empty());
}

TEST(GetDistribution, NoRowsGiveNaNCentresWithoutFailing) {
  const Distribution d = get_distribution(copy_all_columns(Matrix{0, 2, {}}), 0.5, 0.1);
  ASSERT_EQ(d.size(), 2u);
  for (const Gauss& g : d) {
    EXPECT_TRUE(std::isnan(g.mean));
    EXPECT_EQ(g.std_dev, 0.0);
  }
}

// Long columns, with values crowded in few buckets of the count by top bits
// and spread over many, centres at the ends and inside: what a full sort finds.
TEST(GetDistribution, LongColumnsMatchAFullSort) {
  Dice d(0x5EED0D15);
  const std::size_t kinds = 6;
  for (const std::size_t rows : {65536u, 70001u, 150000u}) {
    Matrix m{rows, kinds, std::vector<double>(rows * kinds)};
    const std::size_t stride = rows / 4096;
    for (std::size_t r = 0; r < rows; ++r) {
      m.at(r, 0) = (d.unit() - 0.5) * 1e3;                                // continuous
      m.at(r, 1) = d.chance(0.5) ? -0.0 : static_cast<double>(d.below(3));  // ties, both zeros
      m.at(r, 2) = r % stride == 0 ? 0.0 : 1.0 + d.unit();                // in step with the sample
      m.at(r, 3) = d.chance(0.97) ? qnan : d.unit();                     // mostly missing
      m.at(r, 4) = r < rows / 2 ? d.unit() : 5.0 + d.unit();             // two halves
      m.at(r, 5) = d.chance(0.3) ? qnan : d.chance(0.01) ? inf : d.unit();  // holes, infinities
    }
    const ColumnCopy copy = copy_all_columns(m);
    for (const double mean : {1e-6, 0.1, 0.5, 0.5 + 1e-9, 0.9, 0.999999, 1.0}) {
      const Distribution got = get_distribution(copy, mean, 0.1);
      const Distribution plain = gw_ref::plain_distribution(m, mean, 0.1);
      ASSERT_EQ(got.size(), kinds);
      for (std::size_t c = 0; c < kinds; ++c) {
        SCOPED_TRACE("rows " + std::to_string(rows) + " column " + std::to_string(c) + " mean " +
                     std::to_string(mean));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[c].mean),
                  std::bit_cast<std::uint64_t>(plain[c].mean));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[c].std_dev),
                  std::bit_cast<std::uint64_t>(plain[c].std_dev));
      }
    }
  }
}

TEST(Gauss, SampleIsBoxMullerCosineBranch) {
  // Known unit draws of seed 0: 0.7311134158637046 then 0.7734601843532382.
  RandomSource rng = expand_seed(0);
  const double z = Gauss{0.0, 1.0}.sample(rng);
  EXPECT_EQ(z, std::sqrt(-2.0 * std::log(0.7311134158637046)) *
                   std::cos(0.7734601843532382 * 6.283185307179586));
  RandomSource again = expand_seed(0);
  EXPECT_EQ((Gauss{10.0, 2.0}.sample(again)), 10.0 + 2.0 * z);
}

TEST(Gauss, ZeroWidthStillDrawsAndSkipMatchesSample) {
  RandomSource rng = expand_seed(42), expected = rng;
  for (int i = 0; i < 3; ++i) EXPECT_EQ((Gauss{2.0, 0.0}.sample(rng)), 2.0);
  for (int i = 0; i < 6; ++i) unit_f64(expected);
  EXPECT_TRUE(same_stream(rng, expected));

  RandomSource a = expand_seed(9), b = a;
  for (int i = 0; i < 10001; ++i) {
    Gauss{0.0, 1.0}.sample(a);
    skip_sample(b);
  }
  EXPECT_TRUE(same_stream(a, b));
}

TEST(Gauss, ZeroWidthGivesTheBitsOfTheFullFormula) {
  // mean + std_dev * z spelled out, against the draw, for means where the
  // shortcut applies and where it must not (zeros take the sign of the sum).
  const double means[] = {2.0, -3.5, inf, -inf, 0.0, -0.0, 1e-310, qnan};
  for (const double mean : means) {
    for (const double width : {0.0, -0.0}) {
      RandomSource rng = expand_seed(17), manual = rng;
      for (int i = 0; i < 50; ++i) {
        double u1 = unit_f64(manual);
        while (u1 < 1e-17) u1 = unit_f64(manual);
        const double u2 = unit_f64(manual);
        const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(u2 * 6.283185307179586);
        const double spread = width * z;
        const double expected = mean + spread;
        EXPECT_EQ(std::bit_cast<std::uint64_t>((Gauss{mean, width}.sample(rng))),
                  std::bit_cast<std::uint64_t>(expected))
            << mean << " " << width << " draw " << i;
      }
      EXPECT_TRUE(same_stream(rng, manual));
    }
  }
}

TEST(GetSamples, OneDrawPerListedColumnInOrder) {
  RandomSource rng = expand_seed(3), untouched = rng;
  // The buffer holds a previous pass's draws: they are replaced, not added to.
  std::vector<double> drawn = {7.0};
  const std::size_t columns[] = {2, 0, 5};
  get_samples_into(std::nullopt, columns, rng, drawn);
  EXPECT_EQ(drawn, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_TRUE(same_stream(rng, untouched));

  const Distribution d = {{0.0, 1.0}, {100.0, 3.0}};
  const std::size_t twice[] = {1, 1};
  RandomSource manual = rng;
  get_samples_into(d, twice, rng, drawn);
  const double first = d[1].sample(manual);
  const double second = d[1].sample(manual);
  EXPECT_EQ(drawn, (std::vector<double>{first, second}));
  EXPECT_NE(first, second);

  const std::size_t outside[] = {2};
  EXPECT_THROW(get_samples_into(d, outside, rng, drawn), InternalFailure);
}

// Known values of the standard normal: the whole line, the upper tail past 6
// and the mass between -1 and 0, from printed tables.
TEST(StandardNormalBetween, KnownMasses) {
  EXPECT_NEAR(standard_normal_between(-inf, inf), 1.0, 1e-15);
  EXPECT_NEAR(standard_normal_between(6.0, inf), 9.8659e-10, 1e-13);
  EXPECT_NEAR(standard_normal_between(-1.0, 0.0), 0.341345, 1e-6);
  EXPECT_EQ(standard_normal_between(1.0, 1.0), 0.0);
}
