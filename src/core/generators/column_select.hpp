#pragma once
// The choices of a column whose order never changes: MAX, MIN, or GM with one
// sample for every choice, ranking values that stay as they are. Candidates
// then leave only by being chosen and the best always goes first, so the
// choices are the job's count best by (order, row), found by selection.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "generators/column_choice.hpp"
#include "generators/comparison.hpp"
#include "matrix.hpp"

namespace gapwright::choice {

// The rows, in choice order when `ordered` (otherwise in any order).
template <class Index>
std::vector<Index> select_steady(const Matrix& m, const ColumnJob<Index>& job,
                                 std::span<const std::size_t> fixed, Comparison how, bool ordered,
                                 ChoiceScratch<Index>& scratch);

}  // namespace gapwright::choice
