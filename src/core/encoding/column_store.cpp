/*
 * Fills a row-major matrix of doubles from columns that arrive separately. Number columns are
 * copied straight in. Text columns are first label-encoded entry by entry, then their codes are
 * spread over the rows, and last the encoder maps are inverted and moved into the result. The
 * matrix must already have its final shape, because the writers check against it and do not resize
 * it.
 */
#include "encoding/column_store.hpp"

#include <cstdint>
#include <limits>
#include <numeric>

#include "encoding/label_encode.hpp"
#include "errors.hpp"
#include "parallel.hpp"

namespace seamkit {

std::size_t cell_count(std::size_t rows, std::size_t cols) {
  std::size_t cells = 0;
  // The builtin returns true on overflow: with a 64-bit size, 2^33 rows by 2^31 columns would wrap
  // to 0 cells and pass the next check.
  gapwright::check(!__builtin_mul_overflow(rows, cols, &cells),
                   "the shape holds more cells than can be counted");
  // A std::vector<double> cannot hold more, and the byte size must fit too.
  gapwright::check(cells <= std::vector<double>().max_size(),
                   "the shape holds more cells than one allocation can hold");
  return cells;
}

gapwright::Matrix make_matrix(std::size_t rows, std::size_t cols) {
  // Called only for its checks, so an uncountable shape throws before the allocation.
  cell_count(rows, cols);
  return gapwright::Matrix::zeros(rows, cols);
}

void write_column(gapwright::Matrix& matrix, std::size_t column, std::span<const double> numbers) {
  gapwright::check(column < matrix.cols() && numbers.size() == matrix.rows(),
                   "number column does not fit the matrix");
  const std::size_t cols = matrix.cols();
  double* cells = matrix.cells().data();
  gapwright::par::for_ranges(numbers.size(), [&](std::size_t begin, std::size_t end) {
    // With 4 columns, row 2 of column 1 is cell 2 * 4 + 1 = 9.
    for (std::size_t r = begin; r < end; ++r) cells[r * cols + column] = numbers[r];
  });
}

EncodingInfo encode_entry_columns(std::span<const EntryColumn> columns, gapwright::Matrix& matrix) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    gapwright::check(columns[i].rows.size() == matrix.rows(), "text column of the wrong length");
    gapwright::check(columns[i].column < matrix.cols(), "text column outside the matrix");
    // Strictly ascending, so a repeated column fails too. Otherwise the cells would hold the later
    // column's codes while emplace below kept the earlier column's maps.
    gapwright::check(i == 0 || columns[i - 1].column < columns[i].column,
                     "text columns out of order");
  }
  // Per column the work grows with its entries, not its rows.
  std::vector<LabelCodes> coded = gapwright::par::map_ordered(
      columns.size(), [&](std::size_t i) { return label_encode_entries(columns[i].entries); });

  // All text columns of a row at once, so each row's cells are fetched once
  // and no two tasks write into the same stretch of the buffer.
  const std::size_t cols = matrix.cols();
  double* cells = matrix.cells().data();
  gapwright::par::for_ranges(matrix.rows(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const EntryRows& rows = columns[k].rows;
      const std::vector<double>& codes = coded[k].codes;
      const std::size_t column = columns[k].column;
      for (std::size_t r = begin; r < end; ++r) {
        gapwright::check(rows[r] < codes.size(), "a row names no entry of its column");
        cells[r * cols + column] = codes[rows[r]];
      }
    }
  });

  // Must run before the loop below moves the encoders out of coded.
  std::vector<DecoderMap> decoders = gapwright::par::map_ordered(
      columns.size(), [&](std::size_t i) { return invert(coded[i].encoder); });
  EncodingInfo info;
  info.columns.reserve(columns.size());
  info.encoders.reserve(columns.size());
  info.decoders.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    info.columns.push_back(columns[i].column);
    info.encoders.emplace(columns[i].column, std::move(coded[i].encoder));
    info.decoders.emplace(columns[i].column, std::move(decoders[i]));
  }
  return info;
}

}  // namespace seamkit
