// Python containers in: which container it is, its shape, and the road its
// cells take (the float path, a frame's columns by element type, or the
// cell path).
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cell_reader.hpp"
#include "convert.hpp"
#include "convert_in.hpp"
#include "frame_reader.hpp"
#include "messages.hpp"
#include "numpy.hpp"
#include "numpy_cells.hpp"

namespace py::in {

// The boundary's Matrix construction sites: the rest of the conversion in
// only calls these.
Matrix matrix_without_cells(std::size_t rows, std::size_t cols) {
  return Matrix{rows, cols, {}};
}

Matrix matrix_in(double* cells, std::size_t rows, std::size_t cols) {
  return Matrix::lent(rows, cols, std::span<double>(cells, rows * cols));
}

Matrix matrix_to_fill(std::size_t rows, std::size_t cols) {
  // The count is checked for overflow before anything is allocated.
  (void)seamkit::cell_count(rows, cols);
  return Matrix::unwritten(rows, cols);
}

bool conversion_failure_pending() {
  return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
         PyErr_ExceptionMatches(PyExc_OverflowError);
}

// Discard an ordinary conversion failure; anything else is kept as the result.
std::optional<PythonError> swallow_conversion_failure() {
  if (conversion_failure_pending()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return fetch_error();
}

namespace {

Result<std::string> short_type_name(PyObject* data) {
  GW_TRY(Ref name, checked(PyType_GetName(Py_TYPE(data))));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) return pending_error();
  return std::string(text, static_cast<std::size_t>(size));
}

// Written to the descriptor, past any buffering of sys.stdout.
void print_to_stdout(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing sensible to do about a closed stdout
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Result<Ref> required_attribute(PyObject* data, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(data, name));
  if (value) return value;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return pending_error();
  PythonError missing = fetch_error();
  GW_TRY(std::string type, short_type_name(data));
  PythonError refused = python_error(PyExc_TypeError, text::missing_attribute(type, name));
  PyException_SetCause(refused.value.get(), missing.value.release());  // steals
  return error(std::move(refused));
}

std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

Result<std::size_t> checked_cell_count(std::size_t rows, std::size_t cols) {
  std::size_t cells = 0;
  if (__builtin_mul_overflow(rows, cols, &cells) || cells > std::vector<double>().max_size()) {
    return error(PyExc_MemoryError, text::too_many_cells(rows, cols));
  }
  return cells;
}

namespace {

using seamkit::EncodingInfo;

// A shape that is no pair of counts: the repr of what was found.
std::unexpected<Error> not_two_dimensional(PyObject* shape) {
  GW_TRY(Ref text, checked(PyObject_Repr(shape)));
  return formatted_error(PyExc_ValueError, text::not_two_dimensional, text.get());
}

// One entry of a shape: a non-negative integer no larger than an array's
// dimension may be. Nothing, with no exception pending, for an entry that
// is no such count.
Result<std::optional<std::size_t>> shape_entry(PyObject* item) {
  using Entry = std::optional<std::size_t>;
  Ref index = Ref::steal(PyNumber_Index(item));
  if (!index) {
    if (auto kept = swallow_conversion_failure()) return error(std::move(*kept));
    return Entry{};
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return pending_error();
  if (overflow < 0 || (overflow == 0 && value < 0)) return Entry{};
  // Beyond any array's dimension: marked by the largest count.
  if (overflow > 0) return Entry{std::numeric_limits<std::size_t>::max()};
  return Entry{static_cast<std::size_t>(value)};
}

// (rows, columns) of the data: an array's own dimensions, or the "shape"
// attribute of anything else, read as a pair of counts.
Result<Shape> read_shape(PyObject* data) {
  if (PyArray_Check(data)) {
    auto* a = reinterpret_cast<PyArrayObject*>(data);
    if (PyArray_NDIM(a) != 2) {
      GW_TRY(Ref dims, checked(PyTuple_New(PyArray_NDIM(a))));
      for (int i = 0; i < PyArray_NDIM(a); ++i) {
        GW_TRY(Ref dim, checked(PyLong_FromSsize_t(PyArray_DIM(a, i))));
        PyTuple_SET_ITEM(dims.get(), i, dim.release());  // steals
      }
      return not_two_dimensional(dims.get());
    }
    return Shape{static_cast<std::size_t>(PyArray_DIM(a, 0)),
                 static_cast<std::size_t>(PyArray_DIM(a, 1))};
  }
  GW_TRY(Ref shape, required_attribute(data, "shape"));
  if (PyUnicode_Check(shape.get()) || !PySequence_Check(shape.get()))
    return not_two_dimensional(shape.get());
  const Py_ssize_t length = PySequence_Size(shape.get());
  if (length < 0) {
    if (auto kept = swallow_conversion_failure()) return error(std::move(*kept));
    return not_two_dimensional(shape.get());
  }
  if (length != 2) return not_two_dimensional(shape.get());
  std::size_t dims[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(shape.get(), i));
    if (!item) {
      if (auto kept = swallow_conversion_failure()) return error(std::move(*kept));
      return not_two_dimensional(shape.get());
    }
    GW_TRY(std::optional<std::size_t> entry, shape_entry(item.get()));
    if (!entry) return not_two_dimensional(shape.get());
    dims[i] = *entry;
  }
  constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<npy_intp>::max());
  if (dims[0] > largest || dims[1] > largest) {
    // Printed as the caller wrote it: the counts may not fit a machine word.
    GW_TRY(Ref text, checked(PyObject_Repr(shape.get())));
    return formatted_error(PyExc_MemoryError, text::too_many_rows_or_columns, text.get());
  }
  return Shape{dims[0], dims[1]};
}

Result<std::pair<Matrix, EncodingInfo>> encode_object_array(PyObject* data, const Out& out) {
  GW_TRY(const Shape shape, read_shape(data));
  GW_TRY(const MissingKinds missing, MissingKinds::find());
  const auto doing = [&] { return text::reading_cells(shape.first, shape.second); };
  return naming_memory(doing, [&]() -> Result<std::pair<Matrix, EncodingInfo>> {
    GW_TRY(Assembly as, Assembly::make(shape, missing));
    if (std::holds_alternative<OutFrame>(out)) {
      GW_TRY(bool done, read_frame_by_dtype(as, data));
      if (!done) {
        GW_TRY(Ref values, required_attribute(data, "values"));
        if (!as.empty()) {
          GW_TRY_VOID(read_every_cell(as, values.get()));
        }
      }
    } else if (!as.empty()) {
      GW_TRY_VOID(read_every_cell(as, data));
    }
    return std::move(as).finish();
  });
}

}  // namespace
}  // namespace py::in

namespace py {

Result<Input> read_input(PyObject* data) {
  GW_TRY(std::string name, in::short_type_name(data));
  Out out;
  if (name == "memmap" || name == "ndarray") {
    out = OutArray{};
  } else if (name == "DataFrame") {
    GW_TRY(auto labels, in::column_labels(data));
    out = OutFrame{std::move(labels)};
  } else {
    in::print_to_stdout(name + "\n");
    return error(PyExc_TypeError, text::unsupported_type(name));
  }

  // An array whose type is named DataFrame is read as a frame.
  if (PyArray_Check(data) && std::holds_alternative<OutArray>(out)) {
    auto* a = reinterpret_cast<PyArrayObject*>(data);
    if (PyArray_NDIM(a) == 2 && in::equivalent_to_native_float64(a)) {
      Ref filled;
      GW_TRY(gapwright::CallData read, in::float64_data(a, filled, name == "ndarray"));
      std::get<OutArray>(out).filled = std::move(filled);
      return Input{std::move(read), std::move(out), std::nullopt};
    }
  }
  GW_TRY(auto read, in::encode_object_array(data, out));
  gapwright::CallData call_data(std::move(read.first));
  if (std::holds_alternative<OutFrame>(out)) call_data.allow_column_result();
  return Input{std::move(call_data), std::move(out), std::move(read.second)};
}

}  // namespace py
