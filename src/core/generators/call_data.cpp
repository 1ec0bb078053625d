#include "generators/call_data.hpp"

namespace gapwright {

CallData::CallData(Matrix room, std::span<const double> lent)
    : matrix_(std::move(room)), lent_(lent) {
  check(lent.size() == matrix_.rows() * matrix_.cols(), "lent cells of another shape");
}

void CallData::stop_lending() {
  if (lent_.empty()) return;
  // The copy of the columns works in the matrix's cells until the holes are
  // written; no warning comes in that time.
  check(!columns_made_, "the lent cells asked for while the matrix is scratch");
  copy_cells(lent_, matrix_);
  lent_ = {};
}

Warn CallData::guard(const Warn& warn) {
  if (!warn) return {};
  return [this, warn](auto&&... args) {
    stop_lending();
    warn(std::forward<decltype(args)>(args)...);
  };
}

Matrix& CallData::matrix() {
  check(!columns_are_result_, "the matrix of a call whose data went to its columns");
  stop_lending();
  return matrix_;
}

ColumnCopy& CallData::columns() {
  if (columns_made_) return columns_;
  if (!lent_.empty()) {
    columns_ = copy_all_columns_into(lent_, matrix_);
  } else if (columns_allowed_) {
    columns_ = take_all_columns(matrix_);
    columns_are_result_ = true;
  } else {
    columns_ = copy_all_columns(matrix_);
  }
  columns_made_ = true;
  return columns_;
}

void CallData::write(const ColumnHoles& holes) {
  if (columns_are_result_) {
    holes.write_columns(columns_);
    return;
  }
  if (!lent_.empty()) {
    holes.write_over(matrix_, lent_);
    lent_ = {};
  } else {
    holes.write(matrix_);
  }
  // Not read again: the memory goes before the result is built.
  columns_ = ColumnCopy{};
  columns_made_ = false;
}

ColumnCopy& CallData::column_result() {
  check(columns_are_result_, "the columns of a call whose data stayed in its matrix");
  return columns_;
}

}  // namespace gapwright
