#include "cell_reader.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// After numpy.hpp: the date and duration scalars, whose NaT is a missing cell.
#include <numpy/arrayscalars.h>

#include "messages.hpp"
#include "numpy_cells.hpp"
#include "parallel.hpp"

namespace py::in {
namespace {

// The exception, with a note naming the cell being read.
std::unexpected<Error> cell_failure(PythonError exception, std::size_t r, std::size_t c) {
  add_note(exception, text::reading_cell(r, c));
  return error(std::move(exception));
}

// The pending exception, with a note naming the cell being read.
std::unexpected<Error> cell_failure(std::size_t r, std::size_t c) {
  return cell_failure(fetch_error(), r, c);
}

constexpr double missing_number = std::numeric_limits<double>::quiet_NaN();

// The UTF-8 bytes of a str, valid as long as the str lives; the failure
// (a lone surrogate) is the cell's.
Result<std::string_view> utf8_of(PyObject* text, std::size_t r, std::size_t c) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
  if (bytes == nullptr) return cell_failure(r, c);
  return std::string_view{bytes, static_cast<std::size_t>(size)};
}

// str() of a float: its repr, the shortest text that reads back.
Result<std::string> float_str(double value) {
  char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (text == nullptr) return pending_error();
  std::string out(text);
  PyMem_Free(text);
  return out;
}

// Cells whose reading runs no Python code: float(), str() and their type
// are the interpreter's own.
bool runs_no_code(PyObject* cell) {
  return PyFloat_CheckExact(cell) || PyUnicode_CheckExact(cell) || PyLong_CheckExact(cell) ||
         PyBool_Check(cell) || cell == Py_None;
}

// Cells whose text depends on the object alone, so it is worked out once
// per object. The text of an integer beyond 64 bits also depends on the
// interpreter's digit limit, which code run by another cell may change.
bool text_is_fixed(PyObject* cell) {
  if (PyLong_CheckExact(cell)) {
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(cell, &overflow);
    return overflow == 0;
  }
  return runs_no_code(cell);
}

}  // namespace

Result<MissingKinds> MissingKinds::find() {
  MissingKinds kinds;
  GW_TRY(Ref name, checked(PyUnicode_FromString("pandas")));
  Ref pandas = Ref::steal(PyImport_GetModule(name.get()));
  if (!pandas) {
    if (PyErr_Occurred()) return pending_error();
    return kinds;
  }
  for (auto [attribute, type] :
       {std::pair{"NA", &kinds.na_type_}, std::pair{"NaT", &kinds.nat_type_}}) {
    Ref marker = Ref::steal(PyObject_GetAttrString(pandas.get(), attribute));
    if (!marker) {
      PyErr_Clear();  // a pandas without it has no such cells
      continue;
    }
    *type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(marker.get())));
  }
  return kinds;
}

bool MissingKinds::contains(PyObject* cell) const {
  if (cell == Py_None) return true;
  PyTypeObject* type = Py_TYPE(cell);
  if (type == &PyFloat_Type || type == &PyLong_Type || type == &PyUnicode_Type ||
      type == &PyBool_Type)
    return false;
  auto* as_object = reinterpret_cast<PyObject*>(type);
  if (as_object == na_type_.get() || as_object == nat_type_.get()) return true;
  if (PyArray_IsScalar(cell, Datetime))
    return reinterpret_cast<PyDatetimeScalarObject*>(cell)->obval == NPY_DATETIME_NAT;
  if (PyArray_IsScalar(cell, Timedelta))
    return reinterpret_cast<PyTimedeltaScalarObject*>(cell)->obval == NPY_DATETIME_NAT;
  return false;
}

bool ColumnReader::take_known(PyObject* cell) {
  if (text_) {
    const std::size_t entry = seen_.find(reinterpret_cast<std::uintptr_t>(cell));
    if (entry == seamkit::WordIds::absent) return false;
    texts_.rows.push_back(entry);
    return true;
  }
  if (!PyFloat_CheckExact(cell)) return false;
  numbers_.push_back(PyFloat_AS_DOUBLE(cell));
  return true;
}

Result<bool> ColumnReader::take_other(PyObject* cell) {
  // Held until its text is taken too: its __float__ may drop the
  // container's reference before failing.
  Ref hold = Ref::borrow(cell);
  if (text_) return take_text(cell);
  if (missing_.contains(cell)) {
    numbers_.push_back(missing_number);
    return false;
  }
  bool code = false;
  // float() refuses a text without running any code.
  if (!PyUnicode_CheckExact(cell)) {
    code = !runs_no_code(cell);
    const double value = PyFloat_AsDouble(cell);
    if (!(value == -1.0 && PyErr_Occurred())) {
      // Kept for its text should the column turn: only an exact float's
      // text follows from its value, and a NaN stays missing.
      if (!PyFloat_CheckExact(cell) && !std::isnan(value))
        boxed_.emplace_back(numbers_.size(), std::move(hold));
      numbers_.push_back(value);
      return code;
    }
    if (!conversion_failure_pending()) return cell_failure(row(), column_);
    PyErr_Clear();
  }
  GW_TRY(const bool reread, switch_to_text());
  GW_TRY(const bool read, take_text(cell));
  return code || reread || read;
}

Result<bool> ColumnReader::take(PyObject* cell) {
  if (take_known(cell)) return false;
  return take_other(cell);
}


// The cells read as numbers get the text a later cell would get, their
// str(), so equal cells share a label; a NaN stays missing as "NaN". True
// when a str() may have run code.
Result<bool> ColumnReader::switch_to_text() {
  text_ = true;
  texts_.rows.reserve(reserve_);
  // Filled in place and never grown, so the entries' views stay valid.
  owners_.float_texts.reserve(numbers_.size() - boxed_.size());
  bool code = false;
  std::size_t next_boxed = 0;
  for (std::size_t r = 0; r < numbers_.size(); ++r) {
    if (next_boxed < boxed_.size() && boxed_[next_boxed].first == r) {
      PyObject* cell = boxed_[next_boxed++].second.get();
      code = code || !runs_no_code(cell);
      texts_.rows.push_back(texts_.entries.size());
      GW_TRY_VOID(add_entry(cell, r));
    } else if (std::isnan(numbers_[r])) {
      texts_.rows.push_back(marker_entry("NaN", read_nan_));
    } else {
      GW_TRY(std::string text, float_str(numbers_[r]));
      owners_.float_texts.push_back(std::move(text));
      texts_.rows.push_back(texts_.entries.size());
      texts_.entries.push_back(owners_.float_texts.back());
    }
  }
  std::vector<double>().swap(numbers_);
  std::vector<std::pair<std::size_t, Ref>>().swap(boxed_);
  return code;
}

// A cell whose object has no entry yet. True when it may have run code.
Result<bool> ColumnReader::take_text(PyObject* cell) {
  const std::size_t row = texts_.rows.size();
  // Python's text of a float NaN, as a NaN read after the switch has.
  if (missing_.contains(cell)) {
    texts_.rows.push_back(marker_entry("nan", nan_after_));
    return false;
  }
  const std::size_t entry = texts_.entries.size();
  if (text_is_fixed(cell)) {
    GW_TRY_VOID(add_entry(cell, row));
    seen_.find_or_add(reinterpret_cast<std::uintptr_t>(cell), entry);
    // Held, so no other object can take this address during the call.
    owners_.objects.push_back(Ref::borrow(cell));
    texts_.rows.push_back(entry);
    return false;
  }
  Ref hold = Ref::borrow(cell);  // its __str__ may drop the container's reference
  GW_TRY_VOID(add_entry(cell, row));
  texts_.rows.push_back(entry);
  return !runs_no_code(cell);
}

Result<void> ColumnReader::add_entry(PyObject* cell, std::size_t row) {
  if (PyUnicode_CheckExact(cell)) {
    GW_TRY(std::string_view text, utf8_of(cell, row, column_));  // str() of a str is itself
    texts_.entries.push_back(text);
    return {};
  }
  Ref text = Ref::steal(PyObject_Str(cell));
  if (!text) return cell_failure(row, column_);
  GW_TRY(std::string_view bytes, utf8_of(text.get(), row, column_));
  texts_.entries.push_back(bytes);
  owners_.objects.push_back(std::move(text));
  return {};
}

// The one entry of a missing-value marker, made when first needed.
std::size_t ColumnReader::marker_entry(std::string_view marker, std::size_t& slot) {
  if (slot == seamkit::WordIds::absent) {
    slot = texts_.entries.size();
    texts_.entries.push_back(marker);
  }
  return slot;
}

std::pair<Matrix, seamkit::EncodingInfo> Assembly::finish() && {
  if (empty()) return {matrix_without_cells(rows_, cols_), seamkit::EncodingInfo{}};
  if (!matrix_) {
    matrix_ = seamkit::make_matrix(rows_, cols_);
    for (auto& [column, numbers] : pending_) seamkit::write_column(*matrix_, column, numbers);
    pending_.clear();
  } else {
    zero_unwritten();
  }
  std::sort(texts_.begin(), texts_.end(),
            [](const seamkit::EntryColumn& a, const seamkit::EntryColumn& b) {
              return a.column < b.column;
            });
  seamkit::EncodingInfo info = seamkit::encode_entry_columns(texts_, *matrix_);
  return {std::move(*matrix_), std::move(info)};
}

void Assembly::zero_unwritten() {
  std::vector<std::size_t> left;
  for (std::size_t c = 0; c < cols_; ++c)
    if (!written_[c]) left.push_back(c);
  if (left.empty()) return;
  double* cells = matrix_->cells().data();
  gapwright::par::for_ranges(rows_, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (std::size_t c : left) cells[r * cols_ + c] = 0.0;
  });
}

namespace {

// Item access by the key (r, c), as any container offers it.
Result<Ref> item_cell(PyObject* table, std::size_t r, std::size_t c) {
  Ref row = Ref::steal(PyLong_FromSize_t(r));
  Ref col = Ref::steal(PyLong_FromSize_t(c));
  Ref key = Ref::steal(row && col ? PyTuple_Pack(2, row.get(), col.get()) : nullptr);
  Ref cell = Ref::steal(key ? PyObject_GetItem(table, key.get()) : nullptr);
  if (!cell) return cell_failure(r, c);
  return cell;
}

// Column c of any container, by item access.
Result<void> read_items(ColumnReader& cells, PyObject* table, std::size_t rows, std::size_t c) {
  for (std::size_t r = 0; r < rows; ++r) {
    GW_TRY(Ref cell, item_cell(table, r, c));
    GW_TRY_VOID(cells.take(cell.get()));  // item access runs code anyway
  }
  return {};
}

// An array whose item access is NumPy's own.
bool plain_item_access(PyObject* o) {
  return PyArray_CheckExact(o) ||
         (PyArray_Check(o) && Py_TYPE(o)->tp_as_mapping != nullptr &&
          Py_TYPE(o)->tp_as_mapping->mp_subscript == PyArray_Type.tp_as_mapping->mp_subscript);
}

bool has_shape(PyObject* o, std::size_t rows, std::size_t cols) {
  if (!PyArray_Check(o)) return false;
  auto* a = reinterpret_cast<PyArrayObject*>(o);
  return PyArray_NDIM(a) == 2 && static_cast<std::size_t>(PyArray_DIM(a, 0)) == rows &&
         static_cast<std::size_t>(PyArray_DIM(a, 1)) == cols;
}

}  // namespace

// Column c of an object array (a 2-D array, or a 1-D array as column 0),
// read from its memory as item access would return the cells. The array's
// layout is looked at again after every cell that may have run Python code:
// its __float__ or __str__ may have changed the array.
Result<void> read_objects(ColumnReader& cells, PyArrayObject* a, std::size_t rows, std::size_t c) {
  const char* column = nullptr;
  npy_intp stride = 0;
  std::size_t present = 0;  // rows the array holds as last looked at
  bool stale = true;
  for (std::size_t r = 0; r < rows; ++r) {
    if (stale) {
      const int ndim = PyArray_NDIM(a);
      const bool fits = is_object_dtype(PyArray_DESCR(a)) && (ndim == 1 || ndim == 2) &&
                        c < (ndim == 2 ? static_cast<std::size_t>(PyArray_DIM(a, 1)) : 1);
      present = fits ? static_cast<std::size_t>(PyArray_DIM(a, 0)) : 0;
      column = PyArray_BYTES(a) + (ndim == 2 ? static_cast<npy_intp>(c) * PyArray_STRIDE(a, 1) : 0);
      stride = PyArray_STRIDE(a, 0);
      stale = false;
    }
    // Checked for every row: an array that shrank stays short after the
    // code that shrank it, while the rows after it run none.
    if (r >= present) {
      return cell_failure(python_error(PyExc_RuntimeError, text::changed_size), r, cells.column());
    }
    PyObject* cell = nullptr;
    std::memcpy(&cell, column + static_cast<npy_intp>(r) * stride, sizeof cell);
    if (cell == nullptr) cell = Py_None;
    if (!cells.take_known(cell)) {
      GW_TRY(stale, cells.take_other(cell));
    }
  }
  return {};
}

// Read the array's columns [0, count) into matrix columns dest[j], choosing the
// cheapest reading that gives the cell path's result.
Result<void> read_array_columns(Assembly& as, PyArrayObject* a,
                                const std::vector<std::size_t>& dest) {
  const std::size_t rows = as.rows();
  as.prove();
  if (auto kind = plain_kind(PyArray_DESCR(a))) {
    convert_plain(*kind, strips_of(a), rows, as.matrix_for(dest), dest);
    return {};
  }
  auto* o = reinterpret_cast<PyObject*>(a);
  const bool direct = is_object_dtype(PyArray_DESCR(a)) && plain_item_access(o);
  for (std::size_t j = 0; j < dest.size(); ++j) {
    GW_TRY_VOID(as.read_column(dest[j], [&](ColumnReader& cells) {
      return direct ? read_objects(cells, a, rows, j) : read_items(cells, o, rows, j);
    }));
  }
  return {};
}

// Read every cell of `table` (the data, or a frame's values).
Result<void> read_every_cell(Assembly& as, PyObject* table) {
  if (has_shape(table, as.rows(), as.cols())) {
    // The matrix first: a shape too large for it must not cost a column
    // list of its width before failing.
    as.prove();
    return read_array_columns(as, reinterpret_cast<PyArrayObject*>(table), identity(as.cols()));
  }
  // Anything else is asked cell by cell, and trusted only as far as it answers.
  for (std::size_t c = 0; c < as.cols(); ++c) {
    GW_TRY_VOID(as.read_column(
        c, [&](ColumnReader& cells) { return read_items(cells, table, as.rows(), c); }));
  }
  return {};
}

}  // namespace py::in
