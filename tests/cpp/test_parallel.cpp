/*
 * Checks that the parallel helpers keep results in index order, sort fully, and carry a task's
 * exception to the caller.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include <tbb/global_control.h>

#include "errors.hpp"
#include "parallel.hpp"

using namespace gapwright;

TEST(Parallel, OrderedMapAndSort) {
  auto squares = par::map_ordered(10000, [](std::size_t i) { return i * i; });
  for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
  std::vector<std::size_t> v(100000);
  // Filling through reverse iterators leaves the values descending, so the sort has to move them.
  std::iota(v.rbegin(), v.rend(), 0);
  par::sort(v.begin(), v.end(), std::less<>{});
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(Parallel, TaskFailureReachesCaller) {
  for (std::size_t threads : {1, 4}) {
    // Caps TBB's parallelism until the end of this pass, covering both one thread and four.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_THROW(par::for_each_index(64, [](std::size_t i) { check(i != 37, "boom"); }),
                 InternalFailure);
    // Index 500000 lies in exactly one range, so one task fails however the work is split.
    EXPECT_THROW(par::for_ranges(1 << 20, [](std::size_t b, std::size_t e) {
                   check(!(b <= 500000 && 500000 < e), "boom");
                 }),
                 InternalFailure);
    try {
      par::for_each_index(8, [](std::size_t i) { check(i != 5, "column 5 failed"); });
      FAIL() << "no exception";
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.message, "column 5 failed");
    }
  }
}
