#pragma once
// The choices of a whole call in one column at once. A column (MNAR) or a
// target with its driver (MAR) gives up its best candidate every time it takes
// part in a pass; which passes those are, and the GM samples they use, depend
// only on how many candidates the column has, so the generators settle them
// first and then work out each column's rows here, all columns in parallel.
// The rows are exactly those that a full scan of the column per choice would
// pick pass by pass: the first candidate in row order is the best so far, and
// a later one replaces it only when compare(best, candidate, sample) is greater.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "generators/comparison.hpp"
#include "kernels/rank_select.hpp"
#include "large_memory.hpp"
#include "matrix.hpp"

namespace gapwright {

template <class Index>
struct ColumnJob {
  std::size_t present_col = 0;  // loses the cells; a candidate holds a value here
  std::size_t value_col = 0;    // ranks the candidates (may be present_col)
  std::size_t count = 0;        // choices to make; never more than the candidates
  // The two columns as contiguous copies, when the caller has them; read from
  // the matrix otherwise.
  std::span<const double> present_cells;
  std::span<const double> value_cells;
  // GM: the sample of every choice, in order; a single one serves every choice.
  std::span<const double> samples;
  // A value column that itself loses cells during the call (a MAR target
  // driven by another target): the pass of each of this job's choices, and
  // that other target's rows in the order they went, with their passes. A
  // row's value reads as NaN from the pass after the one that took it.
  std::span<const std::uint64_t> passes;
  std::span<const Index> lost_rows;
  std::span<const std::uint64_t> lost_passes;
};

// Buffers one worker reuses from job to job, so that a large column does not
// pay for fresh pages every time.
template <class Index>
struct ChoiceScratch {
  LargeVector<std::uint64_t> keys, keys_to;
  LargeVector<Index> rows, rows_to;
  RankSelect select;
  std::vector<std::pair<std::uint64_t, Index>> in_bucket;
};

// The rows the job's choices take, in choice order when `ordered` (otherwise
// in any order). fixed may be empty (nothing fixed). scratch may be null.
template <class Index>
std::vector<Index> choose_rows(const Matrix& matrix, const ColumnJob<Index>& job,
                               std::span<const std::size_t> fixed, Comparison how, bool ordered,
                               ChoiceScratch<Index>* scratch = nullptr);

extern template std::vector<std::uint32_t> choose_rows(const Matrix&,
                                                       const ColumnJob<std::uint32_t>&,
                                                       std::span<const std::size_t>, Comparison,
                                                       bool, ChoiceScratch<std::uint32_t>*);
extern template std::vector<std::uint64_t> choose_rows(const Matrix&,
                                                       const ColumnJob<std::uint64_t>&,
                                                       std::span<const std::size_t>, Comparison,
                                                       bool, ChoiceScratch<std::uint64_t>*);

}  // namespace gapwright
