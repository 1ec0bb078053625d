#include "generators/fixed_cells.hpp"

#include <algorithm>
#include <cmath>

#include "errors.hpp"
#include "parallel.hpp"

namespace gapwright {

FixedColumns fix(std::span<const std::size_t> shape, RandomSource& rng, const Mode& mode) {
  check(shape.size() >= 2, "fix() needs at least [rows, cols]");
  const std::size_t rows = shape[0];
  const std::size_t cols = shape[1];
  if (std::holds_alternative<mode::BLOCK>(mode)) {
    // One draw even without rows: later calls of the object see it.
    const std::size_t column = uniform_below(rng, cols);
    return FixedColumns(rows, column);
  }
  // Without columns the first draw fails; make it before a list for
  // possibly billions of rows is allocated.
  if (rows > 0 && cols == 0) uniform_below(rng, cols);
  FixedColumns fixed(rows);
  for (auto& column : fixed) column = uniform_below(rng, cols);
  return fixed;
}

std::vector<std::size_t> free_cells_per_column(const Matrix& matrix,
                                               std::span<const std::size_t> fixed) {
  check(fixed.empty() || fixed.size() == matrix.rows(), "one fixed column per row expected");
  const std::size_t cols = matrix.cols();
  // Row blocks counted in parallel, each into its own slot; integer sums add
  // up the same in any order.
  constexpr std::size_t block_rows = 1 << 14;
  const std::size_t blocks = (matrix.rows() + block_rows - 1) / block_rows;
  const auto partial = par::map_ordered(blocks, [&](std::size_t b) {
    std::vector<std::size_t> counts(cols);
    const std::size_t end = std::min(matrix.rows(), (b + 1) * block_rows);
    for (std::size_t r = b * block_rows; r < end; ++r) {
      const double* row = matrix.cells().data() + r * cols;
      for (std::size_t c = 0; c < cols; ++c) counts[c] += !std::isnan(row[c]);
      if (!fixed.empty() && fixed[r] < cols && !std::isnan(row[fixed[r]])) --counts[fixed[r]];
    }
    return counts;
  });
  std::vector<std::size_t> total(cols);
  for (const auto& counts : partial)
    for (std::size_t c = 0; c < cols; ++c) total[c] += counts[c];
  return total;
}

std::size_t count_free_cells(const Matrix& matrix, std::span<const std::size_t> fixed) {
  std::size_t count = 0;
  for (std::size_t n : free_cells_per_column(matrix, fixed)) count += n;
  return count;
}

}  // namespace gapwright
