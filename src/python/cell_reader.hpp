#pragma once
// The cell path: columns read cell by cell under the column rules (numbers
// until the first cell that is none, texts from there on, missing markers
// read as NaN), and the matrix they are assembled into.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert_in.hpp"
#include "encoding/column_store.hpp"
#include "encoding/encoding_info.hpp"
#include "encoding/word_ids.hpp"
#include "numpy.hpp"

namespace py::in {

// The cells that stand for a missing value, besides a float NaN: None,
// pandas' NA and NaT, and NumPy's not-a-time of dates and durations. Each is
// read exactly as a float NaN would be.
class MissingKinds {
 public:
  // pandas' marker types when pandas is loaded: without it no cell can be one.
  [[nodiscard]] static Result<MissingKinds> find();
  bool contains(PyObject* cell) const;

 private:
  Ref na_type_, nat_type_;  // null when pandas is not loaded
};

// What keeps the texts of a text column alive while they are encoded.
struct TextOwners {
  std::vector<std::string> float_texts;  // floats read before the first text
  std::vector<Ref> objects;              // str objects viewed, and every cell looked up once
};

// One column read cell by cell: numbers until the first cell that is none,
// texts from there on. Texts are entries viewing the UTF-8 of str objects;
// all rows holding one object whose text is fixed share its entry, so its
// text is fetched and hashed once however many rows hold it.
class ColumnReader {
 public:
  ColumnReader(std::size_t column, std::size_t reserve, const MissingKinds& missing)
      : column_(column), reserve_(reserve), missing_(missing) {
    numbers_.reserve(reserve);
  }

  std::size_t column() const { return column_; }
  // The row of the next cell.
  std::size_t row() const { return text_ ? texts_.rows.size() : numbers_.size(); }

  // Read the next cell (a borrowed reference) when that takes no more than
  // a look-up: a float of a number column, or an object met before in a
  // text column, whose entry is reused without looking at the object. False
  // when the cell is left to take_other.
  bool take_known(PyObject* cell);
  // Read the next cell that take_known left. True when reading it may have
  // run Python code.
  [[nodiscard]] Result<bool> take_other(PyObject* cell);
  [[nodiscard]] Result<bool> take(PyObject* cell);

  bool is_text() const { return text_; }
  std::vector<double>& numbers() { return numbers_; }
  seamkit::EntryColumn& texts() { return texts_; }
  TextOwners& owners() { return owners_; }

 private:
  Result<bool> switch_to_text();
  Result<bool> take_text(PyObject* cell);
  Result<void> add_entry(PyObject* cell, std::size_t row);
  std::size_t marker_entry(std::string_view marker, std::size_t& slot);

  std::size_t column_;
  std::size_t reserve_;
  const MissingKinds& missing_;
  bool text_ = false;
  std::vector<double> numbers_;
  // Rows read as numbers whose text is not their value's: every non-NaN
  // cell but an exact float, with the cell.
  std::vector<std::pair<std::size_t, Ref>> boxed_;
  seamkit::EntryColumn texts_;
  TextOwners owners_;
  seamkit::WordIds seen_;
  std::size_t read_nan_ = seamkit::WordIds::absent;
  std::size_t nan_after_ = seamkit::WordIds::absent;
};

// The matrix under construction. When the data is known to hold every
// cell, the matrix exists from the start; otherwise number columns wait in
// their own buffers and the matrix is made once all cells have been read,
// so a container that merely claims a huge shape costs nothing up front.
class Assembly {
 public:
  // MemoryError when the shape holds more cells than one allocation can.
  [[nodiscard]] static Result<Assembly> make(Shape shape, const MissingKinds& missing) {
    GW_TRY_VOID(checked_cell_count(shape.first, shape.second));
    return Assembly(shape.first, shape.second, missing);
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  // The data holds rows x cols cells: allocate now. The cells are left
  // as they come: every column is written once read, and finish() zeroes
  // any column that was not.
  void prove() {
    if (!matrix_) {
      matrix_ = matrix_to_fill(rows_, cols_);
      written_.assign(cols_, false);
    }
  }
  // The matrix, for the caller to write the listed columns in full.
  Matrix& matrix_for(const std::vector<std::size_t>& columns) {
    gapwright::check(matrix_.has_value(), "the matrix is not allocated yet");
    for (std::size_t c : columns) written_.at(c) = true;
    return *matrix_;
  }

  // Read column `column` by `fill(reader)`, which hands every row's cell to
  // the reader in row order.
  template <class Fill>
  [[nodiscard]] Result<void> read_column(std::size_t column, Fill&& fill) {
    ColumnReader cells(column, matrix_ ? rows_ : std::min(rows_, unproven_reserve), *missing_);
    GW_TRY_VOID(fill(cells));
    if (matrix_) written_.at(column) = true;
    if (cells.is_text()) {
      cells.texts().column = column;
      texts_.push_back(std::move(cells.texts()));
      owners_.push_back(std::move(cells.owners()));
    } else if (matrix_) {
      seamkit::write_column(*matrix_, column, cells.numbers());
    } else {
      pending_.emplace_back(column, std::move(cells.numbers()));
    }
    return {};
  }

  // The matrix with every column in place and the text columns encoded.
  std::pair<Matrix, seamkit::EncodingInfo> finish() &&;

 private:
  Assembly(std::size_t rows, std::size_t cols, const MissingKinds& missing)
      : rows_(rows), cols_(cols), missing_(&missing) {}

  void zero_unwritten();

  std::size_t rows_, cols_;
  const MissingKinds* missing_;
  std::optional<Matrix> matrix_;
  std::vector<bool> written_;  // per column, once the matrix exists
  std::vector<std::pair<std::size_t, std::vector<double>>> pending_;
  std::vector<seamkit::EntryColumn> texts_;
  std::vector<TextOwners> owners_;  // released after the texts are encoded
};

// Column c of an object array (a 2-D array, or a 1-D array as column 0),
// read from its memory as item access would return the cells.
[[nodiscard]] Result<void> read_objects(ColumnReader& cells, PyArrayObject* a, std::size_t rows,
                                        std::size_t c);

// Read the array's columns [0, count) into matrix columns dest[j], choosing the
// cheapest reading that gives the cell path's result.
[[nodiscard]] Result<void> read_array_columns(Assembly& as, PyArrayObject* a,
                                              const std::vector<std::size_t>& dest);

// Read every cell of `table` (the data, or a frame's values).
[[nodiscard]] Result<void> read_every_cell(Assembly& as, PyObject* table);

}  // namespace py::in
