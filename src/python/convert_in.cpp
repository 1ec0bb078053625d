// Python containers in: the float path, the cell path and the NumPy shortcuts
// that give the cell path's results without boxing every cell.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "encoding/column_store.hpp"
#include "encoding/word_ids.hpp"
#include "numpy.hpp"
// After numpy.hpp: the date and duration scalars, whose NaT is a missing cell.
#include <numpy/arrayscalars.h>
#include "parallel.hpp"

namespace py {
namespace {

using gapwright::Matrix;
using seamkit::EncodingInfo;

// Entries reserved ahead for a length or shape that no data backs yet: a
// look-alike container may claim any size.
constexpr std::size_t unproven_reserve = std::size_t{1} << 16;

std::string cell_name(std::size_t r, std::size_t c) {
  std::string name = "(";
  name += std::to_string(r);
  name += ", ";
  name += std::to_string(c);
  name += ")";
  return name;
}

// The pending exception, with a note naming the cell being read.
std::unexpected<Error> cell_failure(std::size_t r, std::size_t c) {
  PythonError error = fetch_error();
  add_note(error, "while reading cell " + cell_name(r, c));
  return std::unexpected(Error(std::move(error)));
}

// The failures that mean "this is not a number" (or "not a list of texts"):
// what float() raises for texts, None and other objects, for NaN-like
// decimals and for integers beyond a double. Anything else (an interrupt,
// exhausted memory, a warning turned into an error, a broken __float__) is
// not ours to swallow.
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

// --- recognising the container ---------------------------------------------

Result<std::string> short_type_name(PyObject* data) {
  GW_TRY(Ref name, checked(PyType_GetName(Py_TYPE(data))));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) return std::unexpected(Error(fetch_error()));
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

// Every label as a text, or nothing when the labels are not all texts.
Result<std::optional<std::vector<std::string>>> text_labels(PyObject* columns) {
  using Labels = std::optional<std::vector<std::string>>;
  if (PyUnicode_Check(columns) || !PySequence_Check(columns)) return Labels{};
  auto not_texts = [&]() -> Result<Labels> {
    if (auto kept = swallow_conversion_failure()) return std::unexpected(Error(std::move(*kept)));
    return Labels{};
  };
  std::vector<std::string> labels;
  const Py_ssize_t claimed = PyObject_Length(columns);
  if (claimed < 0) {
    if (auto kept = swallow_conversion_failure()) return std::unexpected(Error(std::move(*kept)));
  } else {
    labels.reserve(std::min(static_cast<std::size_t>(claimed), unproven_reserve));
  }
  Ref iter = Ref::steal(PyObject_GetIter(columns));
  if (!iter) return not_texts();
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    if (!PyUnicode_Check(item.get())) return Labels{};
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (text == nullptr) return not_texts();
    labels.emplace_back(text, static_cast<std::size_t>(size));
  }
  if (PyErr_Occurred()) return not_texts();
  return Labels{std::move(labels)};
}

// Labels read as signed 64-bit integers through "tolist", in decimal.
Result<std::vector<std::string>> integer_labels(PyObject* columns) {
  GW_TRY(Ref list, checked(PyObject_CallMethod(columns, "tolist", nullptr)));
  if (PyUnicode_Check(list.get()) || !PySequence_Check(list.get())) {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(list.get())));
    if (!qualname) return std::unexpected(Error(fetch_error()));
    PyErr_Format(PyExc_TypeError,
                 "column labels must be a sequence of texts or integers, not '%U'", qualname.get());
    return std::unexpected(Error(fetch_error()));
  }
  GW_TRY(Ref iter, checked(PyObject_GetIter(list.get())));
  std::vector<std::string> labels;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    const long long value = PyLong_AsLongLong(item.get());
    if (value == -1 && PyErr_Occurred()) return std::unexpected(Error(fetch_error()));
    labels.push_back(std::to_string(value));
  }
  if (PyErr_Occurred()) return std::unexpected(Error(fetch_error()));
  return labels;
}

// An attribute the data must have: a look-alike container without it is the
// caller's mistake, told as such.
Result<Ref> required_attribute(PyObject* data, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(data, name));
  if (value) return value;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::unexpected(Error(fetch_error()));
  PythonError missing = fetch_error();
  GW_TRY(std::string type, short_type_name(data));
  PythonError error =
      make_error(PyExc_TypeError, "data of type '" + type + "' has no attribute '" + name + "'");
  PyException_SetCause(error.value.get(), missing.value.release());  // steals
  return std::unexpected(Error(std::move(error)));
}

Result<std::vector<std::string>> column_labels(PyObject* frame) {
  GW_TRY(Ref columns, required_attribute(frame, "columns"));
  GW_TRY(auto texts, text_labels(columns.get()));
  if (texts) return std::move(*texts);
  return integer_labels(columns.get());
}

// --- NumPy element types ---------------------------------------------------

// Element types whose every value becomes a double the same way through
// float() of the scalar as through a plain C conversion, so no cell of them
// can make a column a text column.
enum class Plain { Bool, I8, I16, I32, I64, U8, U16, U32, U64, F16, F32, F64 };

std::optional<Plain> plain_kind(PyArray_Descr* d) {
  if (d->type_num >= NPY_NTYPES || d->subarray != nullptr || d->names != nullptr)
    return std::nullopt;
  const auto size = d->elsize;
  switch (d->kind) {
    case 'b':
      return size == 1 ? std::optional(Plain::Bool) : std::nullopt;
    case 'i':
      if (size == 1) return Plain::I8;
      if (size == 2) return Plain::I16;
      if (size == 4) return Plain::I32;
      if (size == 8) return Plain::I64;
      return std::nullopt;
    case 'u':
      if (size == 1) return Plain::U8;
      if (size == 2) return Plain::U16;
      if (size == 4) return Plain::U32;
      if (size == 8) return Plain::U64;
      return std::nullopt;
    case 'f':
      // Not long double: its conversion can overflow.
      if (size == 2) return Plain::F16;
      if (size == 4) return Plain::F32;
      if (size == 8) return Plain::F64;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool is_object_dtype(PyArray_Descr* d) { return d->type_num == NPY_OBJECT; }

bool equivalent_to_native_float64(PyArrayObject* array) {
  PyArray_Descr* f64 = PyArray_DescrFromType(NPY_DOUBLE);  // new reference
  const bool same = PyArray_EquivTypes(PyArray_DESCR(array), f64) != 0;
  Py_DECREF(f64);
  return same;
}

template <class T>
T load(const char* p, bool swapped) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) > 1) {
    if (swapped) v = std::byteswap(v);
  }
  return v;
}

template <class Bits, class Float>
Float load_float(const char* p, bool swapped) {
  return std::bit_cast<Float>(load<Bits>(p, swapped));
}

// The source columns: the element of row r in column j lies at
// strips[j].base + r * strips[j].stride.
struct Strip {
  const char* base = nullptr;
  npy_intp stride = 0;
};
struct Source {
  std::vector<Strip> strips;
  bool swapped = false;
};

template <class Convert>
void convert_cells(const Source& src, std::size_t rows, Matrix& m,
                   const std::vector<std::size_t>& dest, Convert convert) {
  double* out = m.cells().data();
  const std::size_t cols = m.cols(), width = src.strips.size();
  gapwright::par::for_ranges(rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (std::size_t j = 0; j < width; ++j)
        out[r * cols + dest[j]] =
            convert(src.strips[j].base + static_cast<npy_intp>(r) * src.strips[j].stride);
  }, std::max<std::size_t>(1, 65536 / std::max<std::size_t>(width, 1)));
}

// Half precision widens exactly; NumPy's own conversion is the reference.
double half_to_double(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1f, fraction = h & 0x3ff;
  double magnitude;
  if (exponent == 0) {
    magnitude = std::ldexp(static_cast<double>(fraction), -24);
  } else if (exponent == 31) {
    if (fraction != 0) {
      // The payload moves up unchanged, as NumPy widens it.
      return std::bit_cast<double>((std::uint64_t(sign) << 63) | 0x7ff0000000000000ULL |
                                   (std::uint64_t(fraction) << 42));
    }
    magnitude = std::numeric_limits<double>::infinity();
  } else {
    magnitude = std::ldexp(static_cast<double>(fraction | 0x400), static_cast<int>(exponent) - 25);
  }
  return sign ? -magnitude : magnitude;
}

// Convert the plain-typed source columns into the listed matrix columns.
void convert_plain(Plain kind, const Source& src, std::size_t rows, Matrix& m,
                   const std::vector<std::size_t>& dest) {
  gapwright::check(src.strips.size() == dest.size(), "source and matrix columns differ in number");
  const bool sw = src.swapped;
  auto run = [&](auto convert) { convert_cells(src, rows, m, dest, convert); };
  switch (kind) {
    case Plain::Bool: run([](const char* p) { return *p != 0 ? 1.0 : 0.0; }); break;
    case Plain::I8: run([sw](const char* p) { return double(load<std::int8_t>(p, sw)); }); break;
    case Plain::I16: run([sw](const char* p) { return double(load<std::int16_t>(p, sw)); }); break;
    case Plain::I32: run([sw](const char* p) { return double(load<std::int32_t>(p, sw)); }); break;
    case Plain::I64: run([sw](const char* p) { return double(load<std::int64_t>(p, sw)); }); break;
    case Plain::U8: run([sw](const char* p) { return double(load<std::uint8_t>(p, sw)); }); break;
    case Plain::U16: run([sw](const char* p) { return double(load<std::uint16_t>(p, sw)); }); break;
    case Plain::U32: run([sw](const char* p) { return double(load<std::uint32_t>(p, sw)); }); break;
    case Plain::U64: run([sw](const char* p) { return double(load<std::uint64_t>(p, sw)); }); break;
    case Plain::F16:
      run([sw](const char* p) { return half_to_double(load<std::uint16_t>(p, sw)); });
      break;
    case Plain::F32:
      run([sw](const char* p) { return double(load_float<std::uint32_t, float>(p, sw)); });
      break;
    case Plain::F64:
      run([sw](const char* p) { return load_float<std::uint64_t, double>(p, sw); });
      break;
  }
}

// The columns of a 2-D array.
Source source_of(PyArrayObject* a) {
  Source src{{}, !PyArray_ISNOTSWAPPED(a)};
  for (npy_intp j = 0; j < PyArray_DIM(a, 1); ++j)
    src.strips.push_back(Strip{PyArray_BYTES(a) + j * PyArray_STRIDE(a, 1), PyArray_STRIDE(a, 0)});
  return src;
}

// One column from each 1-D array, all of one element type.
Source source_of_columns(const std::vector<Ref>& arrays) {
  Source src;
  for (const Ref& array : arrays) {
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    src.strips.push_back(Strip{PyArray_BYTES(a), PyArray_STRIDE(a, 0)});
    src.swapped = !PyArray_ISNOTSWAPPED(a);
  }
  return src;
}

std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// --- the shape -------------------------------------------------------------

// A shape that is no pair of counts: the repr of what was found.
std::unexpected<Error> not_two_dimensional(PyObject* shape) {
  GW_TRY(Ref text, checked(PyObject_Repr(shape)));
  PyErr_Format(PyExc_ValueError, "data must be two-dimensional (rows, columns), got shape %U",
               text.get());
  return std::unexpected(Error(fetch_error()));
}

// rows x cols as one count, or MemoryError when no allocation can hold that
// many doubles: checked once here, so the matrix made later always can be.
Result<std::size_t> checked_cell_count(std::size_t rows, std::size_t cols) {
  std::size_t cells = 0;
  if (__builtin_mul_overflow(rows, cols, &cells) || cells > std::vector<double>().max_size()) {
    PyErr_Format(PyExc_MemoryError,
                 "a shape of (%zu, %zu) holds more cells than one allocation can hold", rows, cols);
    return std::unexpected(Error(fetch_error()));
  }
  return cells;
}

using Shape = std::pair<std::size_t, std::size_t>;

// One entry of a shape: a non-negative integer no larger than an array's
// dimension may be. Nothing, with no exception pending, for an entry that
// is no such count.
Result<std::optional<std::size_t>> shape_entry(PyObject* item) {
  using Entry = std::optional<std::size_t>;
  Ref index = Ref::steal(PyNumber_Index(item));
  if (!index) {
    if (auto kept = swallow_conversion_failure()) return std::unexpected(Error(std::move(*kept)));
    return Entry{};
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return std::unexpected(Error(fetch_error()));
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
    if (auto kept = swallow_conversion_failure()) return std::unexpected(Error(std::move(*kept)));
    return not_two_dimensional(shape.get());
  }
  if (length != 2) return not_two_dimensional(shape.get());
  std::size_t dims[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(shape.get(), i));
    if (!item) {
      if (auto kept = swallow_conversion_failure()) return std::unexpected(Error(std::move(*kept)));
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
    PyErr_Format(PyExc_MemoryError, "a shape of %U has more rows or columns than an array can have",
                 text.get());
    return std::unexpected(Error(fetch_error()));
  }
  return Shape{dims[0], dims[1]};
}

// --- the float path --------------------------------------------------------

// The cells of a float64 array in a new array of the same shape, which the
// matrix works in; `into` keeps that array.
Result<Matrix> copy_float64(PyArrayObject* a, Ref& into) {
  const auto rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
  const auto cols = static_cast<std::size_t>(PyArray_DIM(a, 1));
  GW_TRY(const std::size_t cells, checked_cell_count(rows, cols));
  if (cells == 0) return Matrix{rows, cols, {}};
  npy_intp dims[2] = {PyArray_DIM(a, 0), PyArray_DIM(a, 1)};
  GW_TRY(into, checked(PyArray_SimpleNew(2, dims, NPY_DOUBLE)));
  auto* cell_data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(into.get())));
  Matrix m = Matrix::lent(rows, cols, std::span<double>(cell_data, cells));
  if (PyArray_IS_C_CONTIGUOUS(a)) {
    // Copied in parallel pieces: the pages of a new array are first touched
    // here, which costs more than the copy itself.
    const auto* from = static_cast<const double*>(PyArray_DATA(a));
    double* to = m.cells().data();
    gapwright::par::for_ranges(
        cells,
        [&](std::size_t begin, std::size_t end) {
          std::memcpy(to + begin, from + begin, (end - begin) * sizeof(double));
        },
        std::size_t{1} << 17);
  } else {
    convert_plain(Plain::F64, source_of(a), rows, m, identity(cols));
  }
  return m;
}

// --- the cell path ---------------------------------------------------------

constexpr double missing_number = std::numeric_limits<double>::quiet_NaN();

// The cells that stand for a missing value, besides a float NaN: None,
// pandas' NA and NaT, and NumPy's not-a-time of dates and durations. Each is
// read exactly as a float NaN would be.
class MissingKinds {
 public:
  // pandas' marker types when pandas is loaded: without it no cell can be one.
  static Result<MissingKinds> find() {
    MissingKinds kinds;
    GW_TRY(Ref name, checked(PyUnicode_FromString("pandas")));
    Ref pandas = Ref::steal(PyImport_GetModule(name.get()));
    if (!pandas) {
      if (PyErr_Occurred()) return std::unexpected(Error(fetch_error()));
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

  bool contains(PyObject* cell) const {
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

 private:
  Ref na_type_, nat_type_;  // null when pandas is not loaded
};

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
  if (text == nullptr) return std::unexpected(Error(fetch_error()));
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
  bool take_known(PyObject* cell) {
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

  // Read the next cell that take_known left. True when reading it may have
  // run Python code.
  Result<bool> take_other(PyObject* cell) {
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

  Result<bool> take(PyObject* cell) {
    if (take_known(cell)) return false;
    return take_other(cell);
  }

  bool is_text() const { return text_; }
  std::vector<double>& numbers() { return numbers_; }
  seamkit::EntryColumn& texts() { return texts_; }
  TextOwners& owners() { return owners_; }

 private:
  // The cells read as numbers get the text a later cell would get, their
  // str(), so equal cells share a label; a NaN stays missing as "NaN". True
  // when a str() may have run code.
  Result<bool> switch_to_text() {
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
  Result<bool> take_text(PyObject* cell) {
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

  Result<void> add_entry(PyObject* cell, std::size_t row) {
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
  std::size_t marker_entry(std::string_view marker, std::size_t& slot) {
    if (slot == seamkit::WordIds::absent) {
      slot = texts_.entries.size();
      texts_.entries.push_back(marker);
    }
    return slot;
  }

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

// The matrix under construction. When the source is known to hold every
// cell, the matrix exists from the start; otherwise number columns wait in
// their own buffers and the matrix is made once all cells have been read,
// so a container that merely claims a huge shape costs nothing up front.
class Assembly {
 public:
  // MemoryError when the shape holds more cells than one allocation can.
  static Result<Assembly> make(Shape shape, const MissingKinds& missing) {
    GW_TRY_VOID(checked_cell_count(shape.first, shape.second));
    return Assembly(shape.first, shape.second, missing);
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  // The source holds rows x cols cells: allocate now. The cells are left
  // as they come: every column is written once read, and finish() zeroes
  // any column that was not.
  void prove() {
    if (!matrix_) {
      matrix_ = Matrix::unwritten(rows_, cols_);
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
  Result<void> read_column(std::size_t column, Fill&& fill) {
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

  std::pair<Matrix, EncodingInfo> finish() && {
    if (empty()) return {Matrix{rows_, cols_, {}}, EncodingInfo{}};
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
    EncodingInfo info = seamkit::encode_entry_columns(texts_, *matrix_);
    return {std::move(*matrix_), std::move(info)};
  }

 private:
  Assembly(std::size_t rows, std::size_t cols, const MissingKinds& missing)
      : rows_(rows), cols_(cols), missing_(&missing) {}

  void zero_unwritten() {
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

  std::size_t rows_, cols_;
  const MissingKinds* missing_;
  std::optional<Matrix> matrix_;
  std::vector<bool> written_;  // per column, once the matrix exists
  std::vector<std::pair<std::size_t, std::vector<double>>> pending_;
  std::vector<seamkit::EntryColumn> texts_;
  std::vector<TextOwners> owners_;  // released after the texts are encoded
};

// Item access by the key (r, c), as any container offers it.
Result<Ref> item_cell(PyObject* source, std::size_t r, std::size_t c) {
  Ref row = Ref::steal(PyLong_FromSize_t(r));
  Ref col = Ref::steal(PyLong_FromSize_t(c));
  Ref key = Ref::steal(row && col ? PyTuple_Pack(2, row.get(), col.get()) : nullptr);
  Ref cell = Ref::steal(key ? PyObject_GetItem(source, key.get()) : nullptr);
  if (!cell) return cell_failure(r, c);
  return cell;
}

// Column c of any container, by item access.
Result<void> read_items(ColumnReader& cells, PyObject* source, std::size_t rows, std::size_t c) {
  for (std::size_t r = 0; r < rows; ++r) {
    GW_TRY(Ref cell, item_cell(source, r, c));
    GW_TRY_VOID(cells.take(cell.get()));  // item access runs code anyway
  }
  return {};
}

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
      PyErr_SetString(PyExc_RuntimeError, "the data changed size while it was read");
      return cell_failure(r, cells.column());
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
// An array whose item access is NumPy's own.
bool plain_item_access(PyObject* o) {
  return PyArray_CheckExact(o) ||
         (PyArray_Check(o) && Py_TYPE(o)->tp_as_mapping != nullptr &&
          Py_TYPE(o)->tp_as_mapping->mp_subscript == PyArray_Type.tp_as_mapping->mp_subscript);
}

// Read source columns [0, count) into matrix columns dest[j], choosing the
// cheapest reading that gives the cell path's result.
Result<void> read_array_columns(Assembly& as, PyArrayObject* a,
                                const std::vector<std::size_t>& dest) {
  const std::size_t rows = as.rows();
  as.prove();
  if (auto kind = plain_kind(PyArray_DESCR(a))) {
    convert_plain(*kind, source_of(a), rows, as.matrix_for(dest), dest);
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

bool has_shape(PyObject* o, std::size_t rows, std::size_t cols) {
  if (!PyArray_Check(o)) return false;
  auto* a = reinterpret_cast<PyArrayObject*>(o);
  return PyArray_NDIM(a) == 2 && static_cast<std::size_t>(PyArray_DIM(a, 0)) == rows &&
         static_cast<std::size_t>(PyArray_DIM(a, 1)) == cols;
}

// Read every cell of `source` (the data, or a frame's values).
Result<void> read_source(Assembly& as, PyObject* source) {
  if (has_shape(source, as.rows(), as.cols())) {
    // The matrix first: a shape too large for it must not cost a column
    // list of its width before failing.
    as.prove();
    return read_array_columns(as, reinterpret_cast<PyArrayObject*>(source), identity(as.cols()));
  }
  // Anything else is asked cell by cell, and trusted only as far as it answers.
  for (std::size_t c = 0; c < as.cols(); ++c) {
    GW_TRY_VOID(as.read_column(
        c, [&](ColumnReader& cells) { return read_items(cells, source, as.rows(), c); }));
  }
  return {};
}

// Whether the object is exactly pandas' DataFrame (not a subclass, not a
// look-alike): only then are its dtypes and positional access trusted.
Result<bool> is_pandas_frame(PyObject* data) {
  Ref name = Ref::steal(PyUnicode_FromString("pandas"));
  if (!name) return std::unexpected(Error(fetch_error()));
  Ref pandas = Ref::steal(PyImport_GetModule(name.get()));
  if (!pandas) {
    if (PyErr_Occurred()) return std::unexpected(Error(fetch_error()));
    return false;  // never imported: no object can be one of its frames
  }
  Ref frame_class = Ref::steal(PyObject_GetAttrString(pandas.get(), "DataFrame"));
  if (!frame_class) {
    PyErr_Clear();
    return false;
  }
  return reinterpret_cast<PyObject*>(Py_TYPE(data)) == frame_class.get();
}

// Frames with at least this many rows are fetched column by column: each
// column is then a view of the frame's own memory, where fetching several
// columns at once may copy them. Below it, the copy costs less than the
// fetches.
constexpr std::size_t rows_to_fetch_by_column = 16384;

// Columns of one element type, fetched together: as one 2-D array, or as
// one 1-D array per column.
struct Piece {
  PyArray_Descr* dtype;  // borrowed from the frame's dtypes list
  std::vector<std::size_t> positions;
  std::vector<Ref> arrays;
};

Result<Ref> positional(PyObject* iloc, PyObject* all_rows, PyObject* columns) {
  GW_TRY(Ref key, checked(PyTuple_Pack(2, all_rows, columns)));
  GW_TRY(Ref part, checked(PyObject_GetItem(iloc, key.get())));
  return checked(PyObject_GetAttrString(part.get(), "values"));
}

// Fetch the piece's cells; false when they do not come back as plain
// arrays of the piece's type and the frame's length.
Result<bool> fetch_piece(PyObject* iloc, PyObject* all_rows, Piece& piece, std::size_t rows,
                         bool by_column) {
  auto fits = [&](PyObject* o, int ndim, std::size_t width) {
    if (!PyArray_CheckExact(o)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    return PyArray_NDIM(a) == ndim && static_cast<std::size_t>(PyArray_DIM(a, 0)) == rows &&
           (ndim == 1 || static_cast<std::size_t>(PyArray_DIM(a, 1)) == width) &&
           PyArray_EquivTypes(PyArray_DESCR(a), piece.dtype);
  };
  if (by_column) {
    for (std::size_t p : piece.positions) {
      GW_TRY(Ref index, checked(PyLong_FromSize_t(p)));
      GW_TRY(Ref values, positional(iloc, all_rows, index.get()));
      if (!fits(values.get(), 1, 1)) return false;
      piece.arrays.push_back(std::move(values));
    }
    return true;
  }
  GW_TRY(Ref list, checked(PyList_New(static_cast<Py_ssize_t>(piece.positions.size()))));
  for (std::size_t j = 0; j < piece.positions.size(); ++j) {
    GW_TRY(Ref index, checked(PyLong_FromSize_t(piece.positions[j])));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(j), index.release());  // steals
  }
  GW_TRY(Ref values, positional(iloc, all_rows, list.get()));
  if (!fits(values.get(), 2, piece.positions.size())) return false;
  piece.arrays.push_back(std::move(values));
  return true;
}

Result<void> read_piece(Assembly& as, const Piece& piece) {
  if (piece.arrays.size() == 1 && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(
                                      piece.arrays.front().get())) == 2)
    return read_array_columns(
        as, reinterpret_cast<PyArrayObject*>(piece.arrays.front().get()), piece.positions);
  as.prove();
  if (auto kind = plain_kind(piece.dtype)) {
    convert_plain(*kind, source_of_columns(piece.arrays), as.rows(),
                  as.matrix_for(piece.positions), piece.positions);
    return {};
  }
  for (std::size_t j = 0; j < piece.positions.size(); ++j) {
    auto* a = reinterpret_cast<PyArrayObject*>(piece.arrays[j].get());
    GW_TRY_VOID(as.read_column(piece.positions[j], [&](ColumnReader& cells) {
      return read_objects(cells, a, as.rows(), 0);
    }));
  }
  return {};
}

// Read a pandas frame piece by piece of equal dtype when every column is a
// plain number, boolean or object column. Its "values" would box every
// number into an object array when there is more than one dtype, and copies
// columns that lie apart; reading each piece as its own array gives the
// same cells (numbers convert exactly as their boxed forms do, object cells
// are the same objects) without that. Returns false, having read nothing,
// when the frame does not qualify.
Result<bool> read_frame_by_dtype(Assembly& as, PyObject* frame) {
  GW_TRY(bool exact, is_pandas_frame(frame));
  if (!exact || as.empty()) return false;
  GW_TRY(Ref dtypes, checked(PyObject_GetAttrString(frame, "dtypes")));
  GW_TRY(Ref list, checked(PyObject_CallMethod(dtypes.get(), "tolist", nullptr)));
  if (!PyList_Check(list.get()) || static_cast<std::size_t>(PyList_GET_SIZE(list.get())) != as.cols())
    return false;
  std::vector<Piece> pieces;
  for (std::size_t c = 0; c < as.cols(); ++c) {
    PyObject* item = PyList_GET_ITEM(list.get(), static_cast<Py_ssize_t>(c));
    if (!PyArray_DescrCheck(item)) return false;  // an extension dtype
    auto* dtype = reinterpret_cast<PyArray_Descr*>(item);
    if (!plain_kind(dtype) && !is_object_dtype(dtype)) return false;
    auto same = std::find_if(pieces.begin(), pieces.end(),
                             [&](const Piece& p) { return PyArray_EquivTypes(p.dtype, dtype); });
    if (same == pieces.end()) pieces.push_back(Piece{dtype, {c}, {}});
    else same->positions.push_back(c);
  }
  const bool by_column = as.rows() >= rows_to_fetch_by_column;
  // With one dtype and few rows, "values" is that one array already.
  if (!by_column && pieces.size() < 2) return false;

  // Fetch every piece before reading any cell, so a piece that does not come
  // back as expected leaves nothing read twice.
  GW_TRY(Ref iloc, checked(PyObject_GetAttrString(frame, "iloc")));
  GW_TRY(Ref all_rows, checked(PySlice_New(nullptr, nullptr, nullptr)));
  for (Piece& piece : pieces) {
    GW_TRY(bool fetched, fetch_piece(iloc.get(), all_rows.get(), piece, as.rows(), by_column));
    if (!fetched) return false;
  }
  // Object columns are read in column order, as the cells of "values" would be.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Piece& piece : pieces) {
      if (plain_kind(piece.dtype).has_value() != (pass == 0)) continue;
      GW_TRY_VOID(read_piece(as, piece));
    }
  }
  return true;
}

Result<std::pair<Matrix, EncodingInfo>> encode_object_array(PyObject* data, const Out& out) {
  GW_TRY(const Shape shape, read_shape(data));
  GW_TRY(const MissingKinds missing, MissingKinds::find());
  GW_TRY(Assembly as, Assembly::make(shape, missing));
  if (std::holds_alternative<OutFrame>(out)) {
    GW_TRY(bool done, read_frame_by_dtype(as, data));
    if (!done) {
      GW_TRY(Ref values, required_attribute(data, "values"));
      if (!as.empty()) {
        GW_TRY_VOID(read_source(as, values.get()));
      }
    }
  } else if (!as.empty()) {
    GW_TRY_VOID(read_source(as, data));
  }
  return std::move(as).finish();
}

}  // namespace

Result<Converted> pyany_to_vec(PyObject* data, std::optional<seamkit::StringEncoding> strategy) {
  GW_TRY(std::string name, short_type_name(data));
  Out out;
  if (name == "memmap" || name == "ndarray") {
    out = OutArray{};
  } else if (name == "DataFrame") {
    GW_TRY(auto labels, column_labels(data));
    out = OutFrame{std::move(labels)};
  } else {
    print_to_stdout(name + "\n");
    return fail(PyExc_TypeError, "Unsupported type: '" + name +
                                     "'. Supported types are: numpy.ndarray, pandas.DataFrame");
  }

  // An array whose type is named DataFrame is read as a frame.
  if (PyArray_Check(data) && std::holds_alternative<OutArray>(out)) {
    auto* a = reinterpret_cast<PyArrayObject*>(data);
    if (PyArray_NDIM(a) == 2 && equivalent_to_native_float64(a)) {
      Ref filled;
      GW_TRY(Matrix m, copy_float64(a, filled));
      std::get<OutArray>(out).filled = std::move(filled);
      return Converted{std::move(m), std::move(out), std::nullopt};
    }
  }
  if (!strategy) return fail(PyExc_Exception, "Provide a way to encode String!");
  GW_TRY(auto read, encode_object_array(data, out));
  return Converted{std::move(read.first), std::move(out), std::move(read.second)};
}

}  // namespace py
