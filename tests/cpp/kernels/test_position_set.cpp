/*
 * Runs a set of positions and a std::set through the same random inserts and erases, comparing
 * membership and the nearest members around a random query after each step. A full set is then
 * emptied from both ends, where the answers follow from the loop index alone.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>

#include "generators/helpers.hpp"
#include "kernels/position_set.hpp"

using gapwright::PositionSet;

namespace {

// Each test file draws its inputs with its own salt.
struct FileDice : gw_test::Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0x9051710ULL) {}
};

}  // namespace

TEST(PositionSet, NextAndPrevMatchAnOrderedSet) {
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 4101u, 300000u}) {
    FileDice d(n);
    // Odd sizes start full and even ones empty, so the model is filled to match.
    PositionSet set(n, n % 2 == 1);
    std::set<std::size_t> model;
    if (n % 2 == 1)
      for (std::size_t i = 0; i < n; ++i) model.insert(i);
    for (int step = 0; step < 4000 && n > 0; ++step) {
      const std::size_t i = d.below(n);
      if (d.chance(0.5)) {
        set.erase(i);
        model.erase(i);
      } else {
        set.insert(i);
        model.insert(i);
      }
      ASSERT_EQ(set.contains(i), model.count(i) == 1);
      // Queries run up to n + 1, past the last position.
      const std::size_t q = d.below(n + 2);
      // next counts q itself, prev only what lies before it: with members 3 and 7, q = 7 gives 7
      // and 3.
      const auto after = model.lower_bound(q);
      ASSERT_EQ(set.next(q), after == model.end() ? PositionSet::npos : *after) << n << " " << q;
      ASSERT_EQ(set.prev(q), after == model.begin() ? PositionSet::npos : *std::prev(after))
          << n << " " << q;
    }
    EXPECT_EQ(set.next(n), PositionSet::npos);
    EXPECT_EQ(set.prev(0), PositionSet::npos);
  }
  // Emptied in a sweep from both ends, the summary levels must follow.
  PositionSet set(5000);
  for (std::size_t i = 0; i < 2500; ++i) {
    set.erase(i);
    set.erase(4999 - i);
    // The last pass erases 2499 and 2500, leaving no neighbour to find.
    if (i < 2499) {
      EXPECT_EQ(set.next(0), i + 1);
      EXPECT_EQ(set.prev(5000), 4998 - i);
    }
  }
  EXPECT_EQ(set.next(0), PositionSet::npos);
  EXPECT_EQ(set.prev(5000), PositionSet::npos);
}
