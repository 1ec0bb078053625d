/*
 * Copies chosen columns into a compact table and carries holes made there back to the whole table.
 * Both directions share one mapping, sub-table cell r * k + i to table cell r * cols + columns[i],
 * so they need the same column list in the same order. A separate comparison collects the cells
 * present before a call that are NaN in its result.
 */
#include "generators/sub_table.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "errors.hpp"
#include "float_bits.hpp"

namespace gapwright {
namespace {

void set_bit(CellBits& bits, std::size_t cell) {
  bits.words[cell / 64] |= std::uint64_t{1} << (cell % 64);
}

}  // namespace

Matrix column_table(const Matrix& table, std::span<const std::size_t> columns) {
  const std::size_t rows = table.rows(), cols = table.cols(), k = columns.size();
  std::vector<bool> seen(cols, false);
  for (const std::size_t c : columns) {
    // The range test must come first, since seen has only cols entries.
    check(c < cols && !seen[c], "columns of a sub-table must be distinct columns of the table");
    seen[c] = true;
  }
  Matrix out = Matrix::unwritten(rows, k);
  const auto from = table.cells();
  const auto to = out.cells();
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < k; ++i) to[r * k + i] = from[r * cols + columns[i]];
  return out;
}

CellBits write_back(Matrix& table, const CellBits& sub_holes,
                    std::span<const std::size_t> columns) {
  const std::size_t rows = table.rows(), cols = table.cols(), k = columns.size();
  check(sub_holes.rows == rows && sub_holes.cols == k, "holes of another shape than the sub-table");
  CellBits holes = no_cells(rows, cols);
  const auto cells = table.cells();
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < k; ++i)
      if (sub_holes.test(r * k + i)) {
        // With cols = 5 and columns = {3, 1}, sub-table cell 3 (r = 1, i = 1) becomes table cell 1
        // * 5 + 1 = 6.
        cells[r * cols + columns[i]] = quiet_nan;
        set_bit(holes, r * cols + columns[i]);
      }
  return holes;
}

CellBits new_holes(const CellBits& present_before, CallData& data) {
  if (!data.result_in_columns()) {
    const Matrix& result = data.matrix();
    return new_holes(present_before, result.cells());
  }
  const ColumnCopy& result = data.column_result();
  const std::size_t rows = data.rows(), cols = data.cols();
  check(present_before.rows == rows && present_before.cols == cols, "bits of another shape");
  CellBits holes = no_cells(rows, cols);
  // This result is read column by column, while the bits stay row-major.
  for (std::size_t c = 0; c < cols; ++c) {
    const auto column = result.column(c);
    for (std::size_t r = 0; r < rows; ++r)
      if (present_before.test(r * cols + c) && std::isnan(column[r])) set_bit(holes, r * cols + c);
  }
  return holes;
}

}  // namespace gapwright
