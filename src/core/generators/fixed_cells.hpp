#pragma once
// The cell of every row that a call never takes, and the cells left free.
#include <cstddef>
#include <span>
#include <vector>

#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

using FixedColumns = std::vector<std::size_t>;

// Pick the fixed column of every row: one column for all rows in BLOCK, one
// independent draw per row otherwise. shape is [rows, cols].
FixedColumns fix(std::span<const std::size_t> shape, RandomSource& rng, const Mode& mode);

// Cells that hold a value and are not their row's fixed cell: the only cells a
// value pass or a block may still take. fixed may be empty (nothing fixed).
std::size_t count_free_cells(const Matrix& matrix, std::span<const std::size_t> fixed);
// The same per column.
std::vector<std::size_t> free_cells_per_column(const Matrix& matrix,
                                               std::span<const std::size_t> fixed);

}  // namespace gapwright
