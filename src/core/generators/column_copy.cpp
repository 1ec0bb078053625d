#include "generators/column_copy.hpp"

#include <numeric>

#include "errors.hpp"
#include "large_memory.hpp"

namespace gapwright {
namespace {

// The listed columns of rows x width cells, row-major, into `room` (lent, at
// least one cell per copied cell) or new cells when room is null. With
// `consumed`, the matrix that holds the cells, its rows go back to the system
// as soon as they are copied.
ColumnCopy copy_columns_of(const double* cells, std::size_t rows, std::size_t width,
                           std::span<const std::size_t> cols, Matrix* room,
                           Matrix* consumed = nullptr) {
  ColumnCopy copy;
  copy.rows = rows;
  copy.slot_of.assign(width, ColumnCopy::absent);
  std::vector<std::size_t> order;
  for (const std::size_t c : cols) {
    check(c < width, "column out of range");
    if (copy.slot_of[c] != ColumnCopy::absent) continue;
    copy.slot_of[c] = order.size();
    order.push_back(c);
  }
  copy.present.assign(width, 0);
  if (order.empty()) return copy;
  if (room) {
    check(room->cells().size() >= order.size() * rows, "no room for the column copy");
    copy.data = Matrix::lent(order.size(), rows, room->cells().first(order.size() * rows));
  } else {
    copy.data = Matrix::unwritten(order.size(), rows);
  }
  std::vector<std::size_t> present(order.size());
  ReleaseCells release;
  if (consumed)
    release = [consumed](std::size_t first, std::size_t count) {
      consumed->release_cells(first, count);
    };
  rows_to_columns(cells, rows, width, order, copy.data.cells().data(), present, release);
  for (std::size_t k = 0; k < order.size(); ++k) copy.present[order[k]] = present[k];
  return copy;
}

std::vector<std::size_t> every_column(std::size_t cols) {
  std::vector<std::size_t> all(cols);
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

}  // namespace

ColumnCopy copy_columns(const Matrix& matrix, std::span<const std::size_t> cols) {
  return copy_columns_of(matrix.cells().data(), matrix.rows(), matrix.cols(), cols, nullptr);
}

ColumnCopy copy_all_columns(const Matrix& matrix) {
  return copy_columns(matrix, every_column(matrix.cols()));
}

ColumnCopy take_all_columns(Matrix& matrix) {
  return copy_columns_of(matrix.cells().data(), matrix.rows(), matrix.cols(),
                         every_column(matrix.cols()), nullptr, &matrix);
}

ColumnCopy copy_all_columns_into(std::span<const double> lent, Matrix& room) {
  check(lent.size() == room.rows() * room.cols(), "lent cells of another shape");
  return copy_columns_of(lent.data(), room.rows(), room.cols(), every_column(room.cols()), &room);
}

}  // namespace gapwright
