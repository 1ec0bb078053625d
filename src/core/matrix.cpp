/*
 * Builds, copies, moves and partly releases the row-major buffer behind a matrix. Sizes go through
 * an overflow-checked product before any memory is asked for; the factories pass the new buffer to
 * the private constructor, and the copying constructors start from an unwritten buffer that they
 * fill at once. Who frees the cells rests on own_: it holds a buffer the matrix owns and stays
 * null for a lent one, while cells_ points at the cells in both cases.
 */
#include "matrix.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "errors.hpp"
#include "out_of_memory.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

std::size_t cell_count(std::size_t rows, std::size_t cols) {
  std::size_t cells = 0;
  check(!__builtin_mul_overflow(rows, cols, &cells),
        "the shape holds more cells than can be counted");
  return cells;
}

std::unique_ptr<double[], LargeDelete> cells_for(std::size_t rows, std::size_t cols, bool zeroed) {
  const std::size_t n = cell_count(rows, cols);
  // The byte count can wrap where the cell count does not: with a 64-bit size, 2^61 cells can be
  // counted, but times 8 they come to 0 bytes.
  check(n <= static_cast<std::size_t>(-1) / sizeof(double),
        "the shape holds more cells than can be counted");
  try {
    return std::unique_ptr<double[], LargeDelete>(
        static_cast<double*>(allocate_large(n * sizeof(double), zeroed)));
  } catch (const std::bad_alloc&) {
    // Said as the cells of the data rather than as a buffer of some size.
    throw OutOfMemory(DataCells{rows, cols});
  }
}

}  // namespace

Matrix::Matrix(std::size_t rows, std::size_t cols, std::unique_ptr<double[], LargeDelete> own)
    : rows_(rows), cols_(cols), own_(std::move(own)), cells_(own_.get()) {}

Matrix::Matrix(std::size_t rows, std::size_t cols, std::span<const double> values)
    : Matrix(unwritten(rows, cols)) {
  // The product cannot wrap here, as unwritten() has already checked it.
  check(values.size() == rows * cols, "the values do not fill the matrix's shape");
  std::copy(values.begin(), values.end(), cells_);
}

Matrix Matrix::zeros(std::size_t rows, std::size_t cols) {
  return Matrix(rows, cols, cells_for(rows, cols, true));
}

Matrix Matrix::unwritten(std::size_t rows, std::size_t cols) {
  return Matrix(rows, cols, cells_for(rows, cols, false));
}

Matrix Matrix::lent(std::size_t rows, std::size_t cols, std::span<double> cells) {
  check(cells.size() == cell_count(rows, cols), "the lent cells do not fit the matrix's shape");
  Matrix m;
  m.rows_ = rows;
  m.cols_ = cols;
  m.cells_ = cells.data();
  return m;
}

Matrix::Matrix(const Matrix& other) : Matrix(unwritten(other.rows_, other.cols_)) {
  const std::span<const double> from = other.cells();
  std::copy(from.begin(), from.end(), cells_);
}

Matrix& Matrix::operator=(const Matrix& other) {
  // The copy is complete before the move takes it in, so a failed allocation leaves this matrix
  // unchanged.
  if (this != &other) *this = Matrix(other);
  return *this;
}

Matrix::Matrix(Matrix&& other) noexcept
    : rows_(std::exchange(other.rows_, 0)),
      cols_(std::exchange(other.cols_, 0)),
      own_(std::move(other.own_)),
      cells_(std::exchange(other.cells_, nullptr)) {}

Matrix& Matrix::operator=(Matrix&& other) noexcept {
  if (this != &other) {
    rows_ = std::exchange(other.rows_, 0);
    cols_ = std::exchange(other.cols_, 0);
    // Frees the buffer this matrix owned until now; a lent one is merely forgotten.
    own_ = std::move(other.own_);
    cells_ = std::exchange(other.cells_, nullptr);
  }
  return *this;
}

void Matrix::release_cells(std::size_t first, std::size_t count) noexcept {
  // Without this test the subtraction below could wrap. The count is then clipped: of 10 cells,
  // first 8 and count 5 release 2.
  if (!own_ || first >= rows_ * cols_) return;
  count = std::min(count, rows_ * cols_ - first);
  release_large(cells_ + first, count * sizeof(double));
}

void copy_cells(std::span<const double> from, Matrix& matrix) {
  check(from.size() == matrix.cells().size(), "cells of another shape");
  double* const to = matrix.cells().data();
  par::for_ranges(
      from.size(),
      [&](std::size_t begin, std::size_t end) {
        // Pieces are disjoint, so they need no locking; up to 2^17 cells (1 MB) go in one call on
        // the calling thread.
        std::memcpy(to + begin, from.data() + begin, (end - begin) * sizeof(double));
      },
      std::size_t{1} << 17);
}

}  // namespace gapwright
