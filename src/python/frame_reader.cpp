#include "frame_reader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "messages.hpp"
#include "numpy_cells.hpp"
#include "objects.hpp"

namespace py::in {
namespace {

// Every label as a text, or nothing when the labels are not all texts.
Result<std::optional<std::vector<std::string>>> text_labels(PyObject* columns) {
  using Labels = std::optional<std::vector<std::string>>;
  if (PyUnicode_Check(columns) || !PySequence_Check(columns)) return Labels{};
  auto not_texts = [&]() -> Result<Labels> {
    if (auto kept = swallow_conversion_failure()) return error(std::move(*kept));
    return Labels{};
  };
  std::vector<std::string> labels;
  const Py_ssize_t claimed = PyObject_Length(columns);
  if (claimed < 0) {
    if (auto kept = swallow_conversion_failure()) return error(std::move(*kept));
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

// The labels through "tolist": all signed 64-bit integers are read in
// decimal; any other mix (floats, dates, tuples, integers beyond 64 bits,
// integers and texts) is read label by label with str().
Result<std::vector<std::string>> listed_labels(PyObject* columns) {
  GW_TRY(Ref list, checked(PyObject_CallMethod(columns, "tolist", nullptr)));
  if (PyUnicode_Check(list.get()) || !PySequence_Check(list.get())) {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(list.get())));
    if (!qualname) return pending_error();
    return formatted_error(PyExc_TypeError, text::labels_not_a_sequence, qualname.get());
  }
  GW_TRY(Ref iter, checked(PyObject_GetIter(list.get())));
  std::vector<Ref> items;
  std::vector<std::string> decimals;
  // The failure of the first label that is no 64-bit integer. When every
  // label is a text (they come here only when one is no valid UTF-8), it is
  // the error, as it always was.
  std::optional<PythonError> first_failure;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    if (!first_failure) {
      const long long value = PyLong_AsLongLong(item.get());
      if (value == -1 && PyErr_Occurred()) {
        if (!conversion_failure_pending()) return pending_error();
        first_failure = fetch_error();
      } else {
        decimals.push_back(std::to_string(value));
      }
    }
    items.push_back(std::move(item));
  }
  if (PyErr_Occurred()) return pending_error();
  if (!first_failure) return decimals;
  const auto is_text = [](const Ref& item) { return PyUnicode_Check(item.get()) != 0; };
  if (std::all_of(items.begin(), items.end(), is_text)) return error(std::move(*first_failure));
  std::vector<std::string> labels;
  labels.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Ref text = Ref::steal(PyObject_Str(items[i].get()));
    Py_ssize_t size = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (utf8 == nullptr) {
      PythonError failure = fetch_error();
      add_note(failure, text::reading_label(i));
      return error(std::move(failure));
    }
    labels.emplace_back(utf8, static_cast<std::size_t>(size));
  }
  return labels;
}

// Whether the object is exactly pandas' DataFrame (not a subclass, not a
// look-alike): only then are its dtypes and positional access trusted.
Result<bool> is_pandas_frame(PyObject* data) {
  Ref name = Ref::steal(PyUnicode_FromString("pandas"));
  if (!name) return pending_error();
  Ref pandas = Ref::steal(PyImport_GetModule(name.get()));
  if (!pandas) {
    if (PyErr_Occurred()) return pending_error();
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
  GW_TRY(Ref list, new_int_list(piece.positions));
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
    convert_plain(*kind, strips_of_columns(piece.arrays), as.rows(),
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

}  // namespace

Result<std::vector<std::string>> column_labels(PyObject* frame) {
  GW_TRY(Ref columns, required_attribute(frame, "columns"));
  GW_TRY(auto texts, text_labels(columns.get()));
  if (texts) return std::move(*texts);
  return listed_labels(columns.get());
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

}  // namespace py::in
