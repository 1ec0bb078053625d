/*
 * Turns the gathered bits into NaN cells, either in a row-major matrix or in a column copy. The
 * bits lie column after column, so the matrix writers split the work by word index, giving each
 * task whole blocks of 64 rows, while the column writer splits the flat run of words.
 */
#include "generators/column_holes.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "errors.hpp"
#include "float_bits.hpp"
#include "parallel.hpp"

namespace gapwright {

void ColumnHoles::write(Matrix& matrix) const {
  par::for_ranges(
      words_,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t w = first; w < last; ++w) write_block(matrix, w);
      },
      64);
}

void ColumnHoles::write_over(Matrix& matrix, std::span<const double> lent) const {
  const std::size_t cols = matrix.cols();
  check(lent.size() == rows_ * cols && matrix.rows() == rows_, "lent cells of another shape");
  par::for_ranges(
      words_,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t w = first; w < last; ++w) {
          // The last block may be short: with 130 rows, word 2 covers rows 128 and 129 only.
          const std::size_t r0 = w * 64, r1 = std::min(rows_, r0 + 64);
          std::memcpy(matrix.cells().data() + r0 * cols, lent.data() + r0 * cols,
                      (r1 - r0) * cols * sizeof(double));
          // Must follow the copy, which would otherwise overwrite the NaNs with lent values.
          write_block(matrix, w);
        }
      },
      64);
}

void ColumnHoles::write_columns(ColumnCopy& copy) const {
  const std::size_t cols = words_ == 0 ? 0 : bits_.size() / words_;
  check(copy.rows == rows_ && copy.slot_of.size() == cols, "a copy of another shape");
  par::for_ranges(
      cols * words_,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
          std::uint64_t bits = bits_[i];
          if (bits == 0) continue;
          // With 3 words a column, i = 7 is column 2, word 1: rows 64 to 127. Tasks sharing a
          // column still write different rows.
          const std::size_t c = i / words_, w = i % words_;
          check(copy.has(c), "a hole in a column the copy lacks");
          double* column = copy.data.cells().data() + copy.slot_of[c] * rows_;
          for (; bits != 0; bits &= bits - 1)
            column[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = quiet_nan;
        }
      },
      std::size_t{1} << 12);
}

void ColumnHoles::write_block(Matrix& matrix, std::size_t w) const {
  const std::size_t cols = matrix.cols();
  double* const out = matrix.cells().data();
  for (std::size_t c = 0; c < cols; ++c)
    for (std::uint64_t bits = bits_[c * words_ + w]; bits != 0; bits &= bits - 1) {
      // Bit 5 of word 1 is row 69.
      const std::size_t r = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      out[r * cols + c] = quiet_nan;
    }
}

}  // namespace gapwright
