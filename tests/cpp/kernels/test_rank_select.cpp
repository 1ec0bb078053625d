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

TEST(RankSelect, CrowdedBuckets) {
  // Most keys in one top bucket: one key filling most of the list (a few
  // neighbours in its last bits), or many keys that differ only below the
  // bucket's bits.
  FileDice d(7);
  const std::size_t n = 200000;
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<std::uint64_t> keys(n);
    for (auto& k : keys) {
      if (kind == 0)
        k = d.chance(0.9) ? UINT64_C(0x3FD0000000000000) + d.below(3)
                          : static_cast<std::uint64_t>(d.below(1000)) << 52;
      else
        k = d.chance(0.8) ? UINT64_C(0x3FF0000000000000) + (d.below(1u << 20) << 12)
                          : static_cast<std::uint64_t>(d.below(1000)) << 52;
    }
    std::vector<std::uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    RankSelect select;
    select.count(keys);
    std::vector<std::size_t> ranks = {0, n - 1};
    for (std::size_t rank = 1; rank < n; rank += n / 97) ranks.push_back(rank);
    // Either side of every change of key inside the crowded run.
    for (std::size_t i = 1; i < n; ++i)
      if (sorted[i] != sorted[i - 1] && (sorted[i] >> 48) == (sorted[n / 2] >> 48) && kind == 0) {
        ranks.push_back(i - 1);
        ranks.push_back(i);
      }
    for (const std::size_t rank : ranks) {
      const RankSelect::Found f = select.at(keys, rank);
      ASSERT_EQ(f.key, sorted[rank]) << kind << " " << rank;
      EXPECT_EQ(f.smaller,
                static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), f.key) -
                                         sorted.begin()));
    }
  }
}
