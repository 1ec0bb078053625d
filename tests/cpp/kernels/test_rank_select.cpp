#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generators/helpers.hpp"
#include "kernels/rank_select.hpp"

using gapwright::RankSelect;

namespace {

// Each test file draws its inputs with its own salt.
struct FileDice : gw_test::Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0x4A2C5E1ULL) {}
};

}  // namespace

TEST(RankSelect, KeysAtRanksWithTheCountBelow) {
  FileDice d(99);
  for (std::size_t n : {1u, 5u, 3000u}) {
    std::vector<std::uint64_t> keys(n);
    for (auto& k : keys) {
      // Crowded in few buckets and spread over many, with repeats.
      k = d.chance(0.5) ? UINT64_C(0x3FF0000000000000) + d.below(50)
                        : static_cast<std::uint64_t>(d.below(1000)) << 52;
    }
    std::vector<std::uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    RankSelect select;
    select.count(keys);
    for (std::size_t rank = 0; rank < n; rank += 1 + n / 50) {
      const RankSelect::Found f = select.at(keys, rank);
      ASSERT_EQ(f.key, sorted[rank]) << n << " " << rank;
      EXPECT_EQ(f.smaller,
                static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), f.key) -
                                         sorted.begin()));
    }
  }
}
