#pragma once
// The choices of a column whose order changes from choice to choice: GM with
// a sample per choice, or a driver that loses cells during the call. The
// candidates are sorted once by (value, row), and every choice finds the
// best one still present.
#include <cstddef>
#include <span>
#include <vector>

#include "generators/column_choice.hpp"
#include "generators/comparison.hpp"
#include "matrix.hpp"

namespace gapwright::choice {

// The rows, in choice order. A GM job holds one sample per choice.
template <class Index>
std::vector<Index> walk_choices(const Matrix& m, const ColumnJob<Index>& job,
                                std::span<const std::size_t> fixed, Comparison how,
                                ChoiceScratch<Index>& scratch);

}  // namespace gapwright::choice
