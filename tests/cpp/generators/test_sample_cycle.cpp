#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "generators/distributions.hpp"

using namespace gapwright;

namespace {

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

}  // namespace

TEST(SampleCycle, SameDrawsAndSourceAsOneByOne) {
  const double inf = std::numeric_limits<double>::infinity();
  // Spread and no spread mixed, a zero mean with no spread (its draws carry
  // the sign of z), a negative spread, and an infinite mean.
  const std::vector<std::vector<Gauss>> cycles = {
      {{0.5, 1.0}},
      {{1.5, 0.0}, {-2.0, 3.0}, {0.0, 0.0}, {7.0, -0.25}},
      {{1.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}},
      {{inf, 1.0}, {1e300, 1e300}},
  };
  for (std::uint64_t seed : {0ull, 5ull, 1234567ull}) {
    for (const auto& cycle : cycles) {
      // Sizes around the tasks' pieces, started at every offset within a
      // draw's four words and within the source's buffer.
      for (std::size_t n : {1u, 3u, 2047u, 2048u, 2049u, 10000u}) {
        for (std::size_t skip : {0u, 1u, 2u, 3u, 61u, 64u}) {
          RandomSource one = expand_seed(seed);
          for (std::size_t i = 0; i < skip; ++i) next_word(one);
          RandomSource bulk = one;
          std::vector<double> want(n), got(n);
          for (std::size_t j = 0; j < n; ++j) want[j] = cycle[j % cycle.size()].sample(one);
          sample_cycle(cycle, bulk, got);
          ASSERT_EQ(bits_of(got), bits_of(want)) << seed << " " << n << " " << skip;
          ASSERT_EQ(bulk.state, one.state);
          ASSERT_EQ(bulk.position, one.position);
          ASSERT_EQ(bulk.buffer, one.buffer);
          // Skipping the same draws leaves the source where drawing them does.
          RandomSource skipped = expand_seed(seed);
          for (std::size_t i = 0; i < skip; ++i) next_word(skipped);
          skip_samples(n, skipped);
          ASSERT_EQ(skipped.state, one.state);
          ASSERT_EQ(skipped.position, one.position);
          ASSERT_EQ(skipped.buffer, one.buffer);
        }
      }
    }
  }
}
