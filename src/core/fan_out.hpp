#pragma once
// Per-column (or per-blob) jobs on the pool with a bound on how many run at
// once: their scratch memory grows with the rows.
#include <algorithm>
#include <atomic>
#include <cstddef>

#include "matrix.hpp"
#include "parallel.hpp"

namespace gapwright {

// Below this many cells a call's per-column work is done on the calling
// thread: handing it to the pool would cost more than the work.
constexpr std::size_t parallel_from_cells = std::size_t{1} << 16;

// How many workers a matrix's per-column (or per-blob) jobs may use: the
// memory bound `width`, or one for a small matrix.
inline std::size_t job_width(const Matrix& matrix, std::size_t width) {
  return matrix.rows() * matrix.cols() < parallel_from_cells ? 1 : width;
}

// How many workers for_each_bounded runs for n jobs: no more than width (at
// least one), the jobs, or the pool's threads.
inline std::size_t bounded_workers(std::size_t n, std::size_t width) {
  const auto threads =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return std::min({n, std::max<std::size_t>(width, 1), threads});
}

// Run body(i, worker) for every i in [0, n) on bounded_workers(n, width)
// workers: a worker runs one job at a time and may keep its scratch from job
// to job. Each index is still one independent job, so results do not depend
// on which worker runs it.
template <class Body>
void for_each_bounded(std::size_t n, std::size_t width, Body&& body) {
  std::atomic<std::size_t> next{0};
  par::for_each_index(bounded_workers(n, width), [&](std::size_t worker) {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed))
      body(i, worker);
  });
}

}  // namespace gapwright
