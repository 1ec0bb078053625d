#pragma once
// Columns of the data, each contiguous in row order: per-column work reads
// these far faster than one cell of every row of the row-major matrix.
#include <cstddef>
#include <span>
#include <vector>

#include "matrix.hpp"

namespace gapwright {

// Some columns of the matrix, copied.
struct ColumnCopy {
  static constexpr std::size_t absent = static_cast<std::size_t>(-1);
  std::size_t rows = 0;
  std::vector<std::size_t> slot_of;  // matrix column -> slot in data, or absent
  Matrix data;                       // row k holds the column in slot k
  std::vector<std::size_t> present;  // per matrix column: cells that are not NaN (copied ones)

  bool has(std::size_t col) const { return col < slot_of.size() && slot_of[col] != absent; }
  std::span<const double> column(std::size_t col) const {
    return data.cells().subspan(slot_of[col] * rows, rows);
  }
};

// The listed columns (each once), copied in parallel over blocks of rows.
ColumnCopy copy_columns(const Matrix& matrix, std::span<const std::size_t> cols);
// All columns.
ColumnCopy copy_all_columns(const Matrix& matrix);
// All columns, the matrix's cells going back to the system as they are
// copied: the matrix keeps its shape, but its cells are not to be read again.
ColumnCopy take_all_columns(Matrix& matrix);
// All columns of `lent`, row-major cells shaped like room, copied into
// room's cells: room serves as scratch until the holes are written from the
// lent cells (ColumnHoles::write_over).
ColumnCopy copy_all_columns_into(std::span<const double> lent, Matrix& room);

}  // namespace gapwright
