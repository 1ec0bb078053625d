#pragma once
// The data-parallel layer: fork-join over the process-wide work-stealing pool.
// Tasks never see Python objects. A task that throws (a failed check, an
// allocation failure) cancels the rest and the exception reaches the caller.
#include <cstddef>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

namespace gapwright::par {

// Run body(i) for every i in [0, n): one real job per index (a column, a blob).
template <class Body>
void for_each_index(std::size_t n, Body&& body) {
  if (n == 0) return;
  if (n == 1) {
    body(std::size_t{0});
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { body(i); });
  });
}

// Run body(begin, end) over pieces of [0, n): tiny work per index.
template <class Body>
void for_ranges(std::size_t n, Body&& body, std::size_t grain = 4096) {
  if (n == 0) return;
  if (n <= grain) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  });
}

// Ordered parallel map: out[i] = f(i), whatever the scheduling.
template <class F>
auto map_ordered(std::size_t n, F&& f) -> std::vector<decltype(f(std::size_t{0}))> {
  std::vector<decltype(f(std::size_t{0}))> out(n);
  for_each_index(n, [&](std::size_t i) { out[i] = f(i); });
  return out;
}

// Unstable parallel sort; give it a comparator that is a total order over the
// whole element so the result does not depend on the algorithm.
template <class It, class Less>
void sort(It first, It last, Less less) {
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(first, last, less); });
}

}  // namespace gapwright::par
