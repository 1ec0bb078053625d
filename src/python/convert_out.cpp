// The data matrix out: a new array or DataFrame of the caller's kind, with
// the texts of the text columns put back.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "numpy.hpp"

namespace py {
namespace {

using gapwright::Matrix;
using seamkit::DecoderMap;
using seamkit::EncodingInfo;

// Truncated toward zero and saturated: negative codes read as 0, codes of
// 2^64 and more as the largest.
std::uint64_t code_key(double cell) {
  if (!(cell > 0.0)) return 0;
  if (cell >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(cell);
}

// The decoder map of a text column; a column without one is a broken record.
const DecoderMap& decoder_of(const EncodingInfo& info, std::size_t column) {
  auto found = info.decoders.find(column);
  if (found == info.decoders.end()) gapwright::fail("no entry found for key");
  return found->second;
}

void check_column(const Matrix& m, std::size_t column) {
  gapwright::check(column < m.cols, "text column " + std::to_string(column) +
                                        " is outside the data's " + std::to_string(m.cols) +
                                        " columns");
}

std::array<npy_intp, 2> dims_of(const Matrix& m) {
  constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<npy_intp>::max());
  gapwright::check(m.rows <= limit && m.cols <= limit, "the matrix is too large for NumPy");
  gapwright::check(m.data.size() == m.rows * m.cols, "the matrix does not match its shape");
  return {static_cast<npy_intp>(m.rows), static_cast<npy_intp>(m.cols)};
}

Result<Ref> float_array(const Matrix& m) {
  auto dims = dims_of(m);
  GW_TRY(Ref array, checked(PyArray_SimpleNew(2, dims.data(), NPY_DOUBLE)));
  if (!m.data.empty())
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), m.data.data(),
                m.data.size() * sizeof(double));
  return array;
}

Result<Ref> text_object(std::string_view text) {
  return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Python objects for the texts of one column, one object per distinct text.
class TextCells {
 public:
  // `missing` stands for NaN cells and codes without a text.
  TextCells(const DecoderMap& decoder, PyObject* missing) : decoder_(decoder), missing_(missing) {}

  // A new reference to the cell's object.
  Result<Ref> cell(double value) {
    if (std::isnan(value)) return Ref::borrow(missing_);
    auto found = decoder_.find(code_key(value));
    if (found == decoder_.end()) return Ref::borrow(missing_);
    auto& cached = made_[found->first];
    if (!cached) {
      GW_TRY(cached, text_object(found->second));
    }
    return Ref::borrow(cached.get());
  }

 private:
  const DecoderMap& decoder_;
  PyObject* missing_;
  std::unordered_map<std::uint64_t, Ref> made_;
};

// Store a new reference into an object array's cell, releasing what was there.
void put(PyArrayObject* array, npy_intp r, npy_intp c, Ref value) {
  auto** slot = reinterpret_cast<PyObject**>(PyArray_GETPTR2(array, r, c));
  Py_XSETREF(*slot, value.release());  // the array owns the reference from here
}

// An object array: Python floats in number columns, texts (or "NaN") in the
// text columns.
Result<Ref> object_array(const Matrix& m, const EncodingInfo& info) {
  auto dims = dims_of(m);
  std::vector<std::pair<std::size_t, const DecoderMap*>> text_columns;
  for (std::size_t c : info.columns) {
    const DecoderMap& decoder = decoder_of(info, c);
    check_column(m, c);
    text_columns.emplace_back(c, &decoder);
  }
  GW_TRY(Ref made, checked(PyArray_SimpleNew(2, dims.data(), NPY_OBJECT)));
  auto* array = reinterpret_cast<PyArrayObject*>(made.get());
  // With no rows there is nothing to fill, however many columns are claimed.
  std::vector<bool> is_text(m.rows == 0 ? 0 : m.cols, false);
  for (const auto& column : text_columns) {
    if (!is_text.empty()) is_text[column.first] = true;
  }
  for (std::size_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < m.cols; ++c) {
      if (is_text[c]) continue;
      GW_TRY(Ref number, checked(PyFloat_FromDouble(m.at(r, c))));
      put(array, static_cast<npy_intp>(r), static_cast<npy_intp>(c), std::move(number));
    }
  GW_TRY(Ref nan_text, text_object("NaN"));
  for (const auto& [c, decoder] : text_columns) {
    TextCells cells(*decoder, nan_text.get());
    for (std::size_t r = 0; r < m.rows; ++r) {
      GW_TRY(Ref text, cells.cell(m.at(r, c)));
      put(array, static_cast<npy_intp>(r), static_cast<npy_intp>(c), std::move(text));
    }
  }
  return made;
}

// The cells of one text column of a frame as a one-dimensional object array,
// None where the text is missing.
Result<Ref> frame_text_column(const Matrix& m, std::size_t c, const DecoderMap& decoder) {
  check_column(m, c);
  npy_intp rows = dims_of(m)[0];
  GW_TRY(Ref made, checked(PyArray_SimpleNew(1, &rows, NPY_OBJECT)));
  auto* array = reinterpret_cast<PyArrayObject*>(made.get());
  TextCells cells(decoder, Py_None);
  for (std::size_t r = 0; r < m.rows; ++r) {
    GW_TRY(Ref text, cells.cell(m.at(r, c)));
    auto** slot = reinterpret_cast<PyObject**>(PyArray_GETPTR1(array, static_cast<npy_intp>(r)));
    Py_XSETREF(*slot, text.release());  // the array owns the reference from here
  }
  return made;
}

Result<Ref> frame(const Matrix& m, const std::vector<std::string>& labels,
                  const EncodingInfo* info) {
  GW_TRY(Ref pandas, checked(PyImport_ImportModule("pandas")));
  GW_TRY(Ref label_list, checked(PyList_New(static_cast<Py_ssize_t>(labels.size()))));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    GW_TRY(Ref text, text_object(labels[i]));
    PyList_SET_ITEM(label_list.get(), static_cast<Py_ssize_t>(i), text.release());  // steals
  }
  GW_TRY(Ref kwargs, checked(PyDict_New()));
  if (PyDict_SetItemString(kwargs.get(), "columns", label_list.get()) < 0)
    return std::unexpected(Error(fetch_error()));
  GW_TRY(Ref frame_class, checked(PyObject_GetAttrString(pandas.get(), "DataFrame")));
  GW_TRY(Ref numbers, float_array(m));
  GW_TRY(Ref args, checked(PyTuple_Pack(1, numbers.get())));
  GW_TRY(Ref result, checked(PyObject_Call(frame_class.get(), args.get(), kwargs.get())));
  if (info == nullptr) return result;
  // Text columns are replaced by position: with repeated labels, replacing
  // by label would give every column of that label the same cells.
  for (std::size_t c : info->columns) {
    const DecoderMap& decoder = decoder_of(*info, c);
    GW_TRY(Ref cells, frame_text_column(m, c, decoder));
    gapwright::check(c < labels.size(), "text column " + std::to_string(c) + " has no label");
    GW_TRY(Ref position, checked(PyLong_FromSize_t(c)));
    GW_TRY(Ref done, checked(PyObject_CallMethod(result.get(), "isetitem", "OO", position.get(),
                                                 cells.get())));
  }
  return result;
}

}  // namespace

Result<Ref> arr_to_out(const Matrix& matrix, const Out& out, const EncodingInfo* info) {
  return std::visit(gapwright::overloaded{
                        [&](const OutArray&) -> Result<Ref> {
                          if (info == nullptr) return float_array(matrix);
                          return object_array(matrix, *info);
                        },
                        [&](const OutFrame& f) -> Result<Ref> {
                          return frame(matrix, f.labels, info);
                        },
                    },
                    out);
}

}  // namespace py
