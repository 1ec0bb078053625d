#pragma once
// The data matrix the generators work on and the cells they name.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>

#include "large_memory.hpp"

namespace gapwright {

// rows x cols doubles, row-major: cell (r, c) at offset r * cols + c; NaN marks
// a missing cell.
//
// The cells are the matrix's own, or lent: a buffer someone else owns and
// keeps alive for as long as the matrix or any matrix moved from it lives
// (the output array, so the holes land in it directly). A copy always gets
// cells of its own; a move hands the cells over, lent or not, and leaves an
// empty 0 x 0 matrix behind. The shape never changes: a new shape is a new
// matrix.
class Matrix {
 public:
  Matrix() = default;
  // Cells of its own holding `values` row by row; there must be rows * cols.
  Matrix(std::size_t rows, std::size_t cols, std::span<const double> values);
  Matrix(std::size_t rows, std::size_t cols, std::initializer_list<double> values)
      : Matrix(rows, cols, std::span<const double>(values.begin(), values.size())) {}

  // Cells of its own, all zero.
  static Matrix zeros(std::size_t rows, std::size_t cols);
  // Cells of its own, not written yet: the caller writes every cell before
  // anything reads it. Saves a pass over the memory that zeroing would cost.
  static Matrix unwritten(std::size_t rows, std::size_t cols);
  // The lender's rows * cols cells, used in place.
  static Matrix lent(std::size_t rows, std::size_t cols, std::span<double> cells);

  Matrix(const Matrix& other);
  Matrix& operator=(const Matrix& other);
  Matrix(Matrix&& other) noexcept;
  Matrix& operator=(Matrix&& other) noexcept;
  ~Matrix() = default;

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  // All cells, row-major.
  std::span<double> cells() { return {cells_, rows_ * cols_}; }
  std::span<const double> cells() const { return {cells_, rows_ * cols_}; }

  // The cells [first, first + count) of cells() are not read again: with
  // cells of its own their memory goes back to the system (release_large),
  // and they read as zero or as before. Lent cells stay as they are.
  void release_cells(std::size_t first, std::size_t count) noexcept;

  double& at(std::size_t r, std::size_t c) { return cells_[r * cols_ + c]; }
  double at(std::size_t r, std::size_t c) const { return cells_[r * cols_ + c]; }

 private:
  Matrix(std::size_t rows, std::size_t cols, std::unique_ptr<double[], LargeDelete> own);

  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::unique_ptr<double[], LargeDelete> own_;  // the cells when they are the matrix's own
  double* cells_ = nullptr;        // own_, the lender's buffer, or null without cells
};

// Cells, row-major and as many as the matrix has, into the matrix, in
// parallel pieces: a new matrix's pages are first touched here, which costs
// more than the copy itself.
void copy_cells(std::span<const double> from, Matrix& matrix);

struct Cell {
  std::size_t row = 0;
  std::size_t col = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

}  // namespace gapwright
