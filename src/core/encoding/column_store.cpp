#include "encoding/column_store.hpp"

#include <cstdint>
#include <limits>

#include "encoding/label_encode.hpp"
#include "errors.hpp"
#include "float_text.hpp"
#include "parallel.hpp"

namespace seamkit {

std::size_t cell_count(std::size_t rows, std::size_t cols) {
  std::size_t cells = 0;
  gapwright::check(!__builtin_mul_overflow(rows, cols, &cells),
                   "the shape holds more cells than can be counted");
  // A std::vector<double> cannot hold more, and the byte size must fit too.
  gapwright::check(cells <= std::vector<double>().max_size(),
                   "the shape holds more cells than one allocation can hold");
  return cells;
}

gapwright::Matrix make_matrix(std::size_t rows, std::size_t cols) {
  const std::size_t cells = cell_count(rows, cols);
  return gapwright::Matrix{rows, cols, std::vector<double>(cells, 0.0)};
}

void write_column(gapwright::Matrix& matrix, std::size_t column, std::span<const double> numbers) {
  gapwright::check(column < matrix.cols && numbers.size() == matrix.rows,
                   "number column does not fit the matrix");
  const std::size_t cols = matrix.cols;
  double* cells = matrix.data.data();
  gapwright::par::for_ranges(numbers.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) cells[r * cols + column] = numbers[r];
  });
}

std::vector<std::string> numbers_to_texts(std::span<const double> numbers) {
  std::vector<std::string> texts;
  texts.reserve(numbers.size());
  for (double n : numbers) texts.push_back(gapwright::plain_float_text(n));
  return texts;
}

EncodingInfo encode_text_columns(std::span<const TextColumn> columns, gapwright::Matrix& matrix) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    gapwright::check(columns[i].texts.size() == matrix.rows, "text column of the wrong length");
    gapwright::check(i == 0 || columns[i - 1].column < columns[i].column,
                     "text columns out of order");
  }
  std::span<double> cells(matrix.data);
  std::vector<ColumnMaps> maps = gapwright::par::map_ordered(columns.size(), [&](std::size_t i) {
    return encode_text_column(columns[i].column, columns[i].texts, cells, matrix.cols);
  });
  EncodingInfo info;
  info.columns.reserve(maps.size());
  info.encoders.reserve(maps.size());
  info.decoders.reserve(maps.size());
  for (ColumnMaps& m : maps) {
    info.columns.push_back(m.column);
    info.encoders.emplace(m.column, std::move(m.encoder));
    info.decoders.emplace(m.column, std::move(m.decoder));
  }
  return info;
}

}  // namespace seamkit
