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
#include <utility>
#include <vector>

#include "convert.hpp"
#include "encoding/column_store.hpp"
#include "numpy.hpp"
#include "parallel.hpp"

namespace py {
namespace {

using gapwright::Matrix;
using seamkit::EncodingInfo;
using seamkit::TextColumn;

// Entries reserved ahead for a length or shape that no data backs yet: a
// look-alike container may claim any size.
constexpr std::size_t unproven_reserve = std::size_t{1} << 16;

std::string cell_name(std::size_t r, std::size_t c) {
  return "(" + std::to_string(r) + ", " + std::to_string(c) + ")";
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

Result<std::vector<std::string>> column_labels(PyObject* frame) {
  GW_TRY(Ref columns, checked(PyObject_GetAttrString(frame, "columns")));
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

// 2-D view of a source array: rows x cols elements at byte strides.
struct Source {
  const char* base = nullptr;
  npy_intp row_stride = 0;
  npy_intp col_stride = 0;
  bool swapped = false;
  const char* at(std::size_t r, std::size_t c) const {
    return base + static_cast<npy_intp>(r) * row_stride + static_cast<npy_intp>(c) * col_stride;
  }
};

template <class Convert>
void convert_cells(const Source& src, std::size_t rows, std::size_t first_col,
                   std::size_t src_cols, Matrix& m, const std::vector<std::size_t>& dest,
                   Convert convert) {
  double* out = m.data.data();
  const std::size_t cols = m.cols;
  gapwright::par::for_ranges(rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (std::size_t j = 0; j < src_cols; ++j)
        out[r * cols + dest[j]] = convert(src.at(r, first_col + j));
  }, std::max<std::size_t>(1, 65536 / std::max<std::size_t>(src_cols, 1)));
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
void convert_plain(Plain kind, const Source& src, std::size_t rows, std::size_t src_cols,
                   Matrix& m, const std::vector<std::size_t>& dest) {
  const bool sw = src.swapped;
  auto run = [&](auto convert) { convert_cells(src, rows, 0, src_cols, m, dest, convert); };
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

Source source_of(PyArrayObject* a) {
  return Source{PyArray_BYTES(a), PyArray_STRIDE(a, 0), PyArray_STRIDE(a, 1),
                !PyArray_ISNOTSWAPPED(a)};
}

std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// --- the float path --------------------------------------------------------

Matrix copy_float64(PyArrayObject* a) {
  const auto rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
  const auto cols = static_cast<std::size_t>(PyArray_DIM(a, 1));
  Matrix m = seamkit::make_matrix(rows, cols);
  if (m.data.empty()) return m;
  if (PyArray_IS_C_CONTIGUOUS(a)) {
    std::memcpy(m.data.data(), PyArray_DATA(a), m.data.size() * sizeof(double));
  } else {
    convert_plain(Plain::F64, source_of(a), rows, cols, m, identity(cols));
  }
  return m;
}

// --- the cell path ---------------------------------------------------------

// A cell's text; failing to get one is not a user error.
std::string cell_text(PyObject* cell) {
  Ref text = Ref::steal(PyObject_Str(cell));
  Py_ssize_t size = 0;
  const char* bytes = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (bytes == nullptr) {
    PythonError error = fetch_error();
    gapwright::fail("cant convert to str: " + describe(error.value.get()));
  }
  return std::string(bytes, static_cast<std::size_t>(size));
}

// One column read cell by cell: numbers until the first cell that is none,
// texts from there on.
class ColumnCells {
 public:
  explicit ColumnCells(std::size_t reserve) : reserve_(reserve) { numbers_.reserve(reserve); }

  Result<void> take(PyObject* cell) {
    if (!text_) {
      const double value = PyFloat_AsDouble(cell);
      if (!(value == -1.0 && PyErr_Occurred())) {
        numbers_.push_back(value);
        return {};
      }
      if (auto kept = swallow_conversion_failure()) return std::unexpected(Error(std::move(*kept)));
      // Numbers read so far get their shortest text; later ones their str().
      texts_ = seamkit::numbers_to_texts(numbers_);
      texts_.reserve(reserve_);
      numbers_ = {};
      text_ = true;
    }
    texts_.push_back(cell_text(cell));
    return {};
  }

  bool is_text() const { return text_; }
  std::vector<double>& numbers() { return numbers_; }
  std::vector<std::string>& texts() { return texts_; }

 private:
  std::size_t reserve_;
  bool text_ = false;
  std::vector<double> numbers_;
  std::vector<std::string> texts_;
};

// The matrix under construction. When the source is known to hold every
// cell, the matrix exists from the start; otherwise number columns wait in
// their own buffers and the matrix is made once all cells have been read,
// so a container that merely claims a huge shape costs nothing up front.
class Assembly {
 public:
  Assembly(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols) {
    seamkit::cell_count(rows, cols);
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  // The source holds rows x cols cells: allocate now.
  void prove() {
    if (!matrix_) matrix_ = seamkit::make_matrix(rows_, cols_);
  }
  Matrix& matrix() {
    gapwright::check(matrix_.has_value(), "the matrix is not allocated yet");
    return *matrix_;
  }
  std::size_t reserve_per_column() const {
    return matrix_ ? rows_ : std::min(rows_, unproven_reserve);
  }

  // Read column `column` by `fetch(r)`, a new reference per row.
  template <class Fetch>
  Result<void> read_column(std::size_t column, Fetch&& fetch) {
    ColumnCells cells(reserve_per_column());
    for (std::size_t r = 0; r < rows_; ++r) {
      GW_TRY(Ref cell, fetch(r));
      GW_TRY_VOID(cells.take(cell.get()));
    }
    if (cells.is_text()) {
      texts_.push_back(TextColumn{column, std::move(cells.texts())});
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
    }
    std::sort(texts_.begin(), texts_.end(),
              [](const TextColumn& a, const TextColumn& b) { return a.column < b.column; });
    EncodingInfo info = seamkit::encode_text_columns(texts_, *matrix_);
    return {std::move(*matrix_), std::move(info)};
  }

 private:
  std::size_t rows_, cols_;
  std::optional<Matrix> matrix_;
  std::vector<std::pair<std::size_t, std::vector<double>>> pending_;
  std::vector<TextColumn> texts_;
};

// A pair of non-negative integers, or an internal failure.
std::pair<std::size_t, std::size_t> read_shape(PyObject* data) {
  if (PyArray_Check(data)) {
    auto* a = reinterpret_cast<PyArrayObject*>(data);
    gapwright::check(PyArray_NDIM(a) == 2, "the data's shape is not (rows, columns): it has " +
                                               std::to_string(PyArray_NDIM(a)) + " dimensions");
    return {static_cast<std::size_t>(PyArray_DIM(a, 0)),
            static_cast<std::size_t>(PyArray_DIM(a, 1))};
  }
  Ref shape = Ref::steal(PyObject_GetAttrString(data, "shape"));
  const char* bad = "the data's shape is not a pair of non-negative integers";
  if (!shape || PyUnicode_Check(shape.get()) || !PySequence_Check(shape.get())) {
    PyErr_Clear();
    gapwright::fail(bad);
  }
  const Py_ssize_t length = PySequence_Size(shape.get());
  if (length != 2) {
    PyErr_Clear();
    gapwright::fail(bad);
  }
  std::size_t dims[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(shape.get(), i));
    Ref index = Ref::steal(item ? PyNumber_Index(item.get()) : nullptr);
    const std::size_t value = index ? PyLong_AsSize_t(index.get()) : static_cast<std::size_t>(-1);
    if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      gapwright::fail(bad);
    }
    dims[i] = value;
  }
  return {dims[0], dims[1]};
}

// Item access by the key (r, c), as any container offers it.
Result<Ref> item_cell(PyObject* source, std::size_t r, std::size_t c) {
  Ref row = Ref::steal(PyLong_FromSize_t(r));
  Ref col = Ref::steal(PyLong_FromSize_t(c));
  Ref key = Ref::steal(row && col ? PyTuple_Pack(2, row.get(), col.get()) : nullptr);
  Ref cell = Ref::steal(key ? PyObject_GetItem(source, key.get()) : nullptr);
  if (!cell) {
    PythonError error = fetch_error();
    gapwright::fail("could not read the cell " + cell_name(r, c) + ": " +
                    describe(error.value.get()));
  }
  return cell;
}

// The object stored in an object array, as item access would return it.
// The array is looked at afresh for every cell: a cell's __float__ or
// __str__ may have changed it.
Result<Ref> object_cell(PyArrayObject* a, std::size_t r, std::size_t c) {
  if (!is_object_dtype(PyArray_DESCR(a)) || PyArray_NDIM(a) != 2 ||
      r >= static_cast<std::size_t>(PyArray_DIM(a, 0)) ||
      c >= static_cast<std::size_t>(PyArray_DIM(a, 1)))
    gapwright::fail("could not read the cell " + cell_name(r, c) + ": the array changed");
  PyObject* cell = nullptr;
  std::memcpy(&cell,
              PyArray_BYTES(a) + static_cast<npy_intp>(r) * PyArray_STRIDE(a, 0) +
                  static_cast<npy_intp>(c) * PyArray_STRIDE(a, 1),
              sizeof cell);
  return Ref::borrow(cell != nullptr ? cell : Py_None);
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
  if (auto kind = plain_kind(PyArray_DESCR(a))) {
    as.prove();
    convert_plain(*kind, source_of(a), rows, dest.size(), as.matrix(), dest);
    return {};
  }
  as.prove();
  auto* o = reinterpret_cast<PyObject*>(a);
  const bool direct = is_object_dtype(PyArray_DESCR(a)) && plain_item_access(o);
  for (std::size_t j = 0; j < dest.size(); ++j) {
    if (direct) {
      GW_TRY_VOID(as.read_column(dest[j], [&](std::size_t r) { return object_cell(a, r, j); }));
    } else {
      GW_TRY_VOID(as.read_column(dest[j], [&](std::size_t r) { return item_cell(o, r, j); }));
    }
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
  if (has_shape(source, as.rows(), as.cols()))
    return read_array_columns(as, reinterpret_cast<PyArrayObject*>(source), identity(as.cols()));
  // Anything else is asked cell by cell, and trusted only as far as it answers.
  for (std::size_t c = 0; c < as.cols(); ++c) {
    GW_TRY_VOID(as.read_column(c, [&](std::size_t r) { return item_cell(source, r, c); }));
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

// Columns of one element type, read together.
struct Group {
  PyArray_Descr* dtype;  // borrowed from the frame's dtypes list
  std::vector<std::size_t> positions;
  Ref values;  // the group's cells as one array
};

Result<void> read_group(Assembly& as, const Group& g) {
  return read_array_columns(as, reinterpret_cast<PyArrayObject*>(g.values.get()), g.positions);
}

// Read a pandas frame group by group of equal dtype when every column is a
// plain number, boolean or object column and there is more than one dtype.
// Then its "values" would box every number into an object array; reading
// each group as its own array gives the same cells (numbers convert exactly
// as their boxed forms do, object cells are the same objects) without that.
// Returns false, having read nothing, when the frame does not qualify.
Result<bool> read_frame_by_dtype(Assembly& as, PyObject* frame) {
  GW_TRY(bool exact, is_pandas_frame(frame));
  if (!exact || as.empty()) return false;
  GW_TRY(Ref dtypes, checked(PyObject_GetAttrString(frame, "dtypes")));
  GW_TRY(Ref list, checked(PyObject_CallMethod(dtypes.get(), "tolist", nullptr)));
  if (!PyList_Check(list.get()) || static_cast<std::size_t>(PyList_GET_SIZE(list.get())) != as.cols())
    return false;
  std::vector<Group> groups;
  for (std::size_t c = 0; c < as.cols(); ++c) {
    PyObject* item = PyList_GET_ITEM(list.get(), static_cast<Py_ssize_t>(c));
    if (!PyArray_DescrCheck(item)) return false;  // an extension dtype
    auto* dtype = reinterpret_cast<PyArray_Descr*>(item);
    if (!plain_kind(dtype) && !is_object_dtype(dtype)) return false;
    auto same = std::find_if(groups.begin(), groups.end(),
                             [&](const Group& g) { return PyArray_EquivTypes(g.dtype, dtype); });
    if (same == groups.end()) groups.push_back(Group{dtype, {c}, {}});
    else same->positions.push_back(c);
  }
  if (groups.size() < 2) return false;  // "values" is then one array of that type

  // Fetch every group before reading any cell, so a group that does not come
  // back as expected leaves nothing read twice.
  GW_TRY(Ref iloc, checked(PyObject_GetAttrString(frame, "iloc")));
  GW_TRY(Ref all_rows, checked(PySlice_New(nullptr, nullptr, nullptr)));
  for (Group& g : groups) {
    GW_TRY(Ref positions, checked(PyList_New(static_cast<Py_ssize_t>(g.positions.size()))));
    for (std::size_t j = 0; j < g.positions.size(); ++j) {
      GW_TRY(Ref index, checked(PyLong_FromSize_t(g.positions[j])));
      PyList_SET_ITEM(positions.get(), static_cast<Py_ssize_t>(j), index.release());  // steals
    }
    GW_TRY(Ref key, checked(PyTuple_Pack(2, all_rows.get(), positions.get())));
    GW_TRY(Ref group_frame, checked(PyObject_GetItem(iloc.get(), key.get())));
    GW_TRY(g.values, checked(PyObject_GetAttrString(group_frame.get(), "values")));
    if (!has_shape(g.values.get(), as.rows(), g.positions.size())) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(g.values.get());
    if (!PyArray_EquivTypes(PyArray_DESCR(a), g.dtype) || !PyArray_CheckExact(g.values.get()))
      return false;
  }
  // Object columns are read in column order, as the cells of "values" would be.
  for (Group& g : groups) {
    if (plain_kind(g.dtype)) {
      GW_TRY_VOID(read_group(as, g));
    }
  }
  for (Group& g : groups) {
    if (!plain_kind(g.dtype)) {
      GW_TRY_VOID(read_group(as, g));
    }
  }
  return true;
}

Result<std::pair<Matrix, EncodingInfo>> encode_object_array(PyObject* data, const Out& out) {
  const auto [rows, cols] = read_shape(data);
  Assembly as(rows, cols);
  if (std::holds_alternative<OutFrame>(out)) {
    GW_TRY(bool done, read_frame_by_dtype(as, data));
    if (!done) {
      Ref values = Ref::steal(PyObject_GetAttrString(data, "values"));
      if (!values) {
        PythonError error = fetch_error();
        gapwright::fail("could not read the frame's values: " + describe(error.value.get()));
      }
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

  if (PyArray_Check(data)) {
    auto* a = reinterpret_cast<PyArrayObject*>(data);
    if (PyArray_NDIM(a) == 2 && equivalent_to_native_float64(a))
      return Converted{copy_float64(a), std::move(out), std::nullopt};
  }
  if (!strategy) return fail(PyExc_Exception, "Provide a way to encode String!");
  GW_TRY(auto read, encode_object_array(data, out));
  return Converted{std::move(read.first), std::move(out), std::move(read.second)};
}

}  // namespace py
