#pragma once
// Holes gathered column by column, then written in one pass.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "generators/column_copy.hpp"
#include "matrix.hpp"

namespace gapwright {

// Holes gathered column by column, one bit per row, then written into the
// row-major matrix in one pass over blocks of 64 rows instead of one scattered
// store per hole. Tasks may add to different columns at the same time.
class ColumnHoles {
 public:
  ColumnHoles(std::size_t rows, std::size_t cols)
      : rows_(rows), words_((rows + 63) / 64), bits_(cols * words_) {}

  template <class Index>
  void add(std::size_t col, std::span<const Index> rows) {
    std::uint64_t* words = bits_.data() + col * words_;
    for (const Index r : rows) words[r / 64] |= std::uint64_t{1} << (r % 64);
  }

  // The holes into the matrix.
  void write(Matrix& matrix) const;
  // Every cell of the matrix: the lent cells' (row-major, the same shape), or
  // NaN for a hole. A block of rows is copied, then its holes written while
  // it is still in cache.
  void write_over(Matrix& matrix, std::span<const double> lent) const;
  // The holes into a copy of every column instead, which becomes the result.
  void write_columns(ColumnCopy& copy) const;

 private:
  // The holes of the 64 rows of word w.
  void write_block(Matrix& matrix, std::size_t w) const;

  std::size_t rows_, words_;
  std::vector<std::uint64_t> bits_;  // column c in words [c * words_, (c + 1) * words_)
};

}  // namespace gapwright
