#pragma once
// One call's data, from the input to the result, with one owner.
#include <cstddef>
#include <span>
#include <utility>

#include "errors.hpp"
#include "generators/column_copy.hpp"
#include "generators/column_holes.hpp"
#include "matrix.hpp"

namespace gapwright {

// The cells of one call on their way from the input to the result. They are
// the matrix's own, or lent by the input: row-major cells of the matrix's
// shape, the matrix's cells not written yet. Lent cells are copied into the
// matrix before anything reads it, unless a value pass writes every cell of
// it from them together with its holes, which spares that copy.
// The result is the matrix, or, where the caller takes it so (a frame keeps
// its data by column), the copy of every column the value passes work on:
// the data is then never held twice.
class CallData {
 public:
  // The data in the matrix.
  explicit CallData(Matrix matrix) : matrix_(std::move(matrix)) {}
  // The data in `lent`, which its owner keeps alive and unchanged while the
  // call runs no code of the owner's (see guard()); room has its shape.
  CallData(Matrix room, std::span<const double> lent);

  CallData(CallData&&) noexcept = default;
  CallData& operator=(CallData&&) noexcept = default;

  // Let the result come back as a copy of every column.
  void allow_column_result() { columns_allowed_ = true; }

  std::size_t rows() const { return matrix_.rows(); }
  std::size_t cols() const { return matrix_.cols(); }

  // The sink to give the call's warnings to. A warning may run code of the
  // lender's owner, which could change or free the lent cells: they are
  // copied into the matrix before it goes out. Empty for an empty sink.
  Warn guard(const Warn& warn);

  // The matrix with the data in it, for the passes that work on it and for
  // the result when that is not the columns.
  Matrix& matrix();

  // A copy of every column for the value passes, which may change it (the
  // cells they must not take made NaN); made on the first call. It lives in
  // the matrix's cells while they are lent, is taken from the matrix when
  // the result may be columns (the matrix's cells go then), and is new
  // otherwise.
  ColumnCopy& columns();
  // The value passes' view of the matrix: its shape. Its cells may be the
  // copy's scratch, or gone.
  const Matrix& layout() const { return matrix_; }
  // The value passes' holes, into the result: written over the lent cells'
  // copy, into the columns, or into the matrix. Past this only the columns
  // that are the result are kept.
  void write(const ColumnHoles& holes);

  // Whether the result is the copy of every column rather than the matrix.
  bool result_in_columns() const { return columns_are_result_; }
  ColumnCopy& column_result();

 private:
  // The lent cells into the matrix; nothing lent from here on.
  void stop_lending();

  Matrix matrix_;
  std::span<const double> lent_;
  bool columns_allowed_ = false;
  bool columns_made_ = false;
  bool columns_are_result_ = false;
  ColumnCopy columns_;
};

}  // namespace gapwright
