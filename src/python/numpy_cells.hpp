#pragma once
// NumPy element types the conversion in reads without boxing a cell, and
// the copy of a float64 array that the float path works in.
#include <cstddef>
#include <optional>
#include <vector>

#include "convert_in.hpp"
#include "generators/call_data.hpp"
#include "numpy.hpp"

namespace py::in {

// Element types whose every value becomes a double the same way through
// float() of the scalar as through a plain C conversion, so no cell of them
// can make a column a text column.
enum class Plain { Bool, I8, I16, I32, I64, U8, U16, U32, U64, F16, F32, F64 };

// The plain kind of an element type, or nothing for any other type.
std::optional<Plain> plain_kind(PyArray_Descr* d);
bool is_object_dtype(PyArray_Descr* d);
// float64 in this machine's byte order: the float path's arrays.
bool equivalent_to_native_float64(PyArrayObject* array);

// Columns of NumPy memory: the element of row r in column j lies at
// strips[j].base + r * strips[j].stride.
struct Strip {
  const char* base = nullptr;
  npy_intp stride = 0;
};
struct ColumnStrips {
  std::vector<Strip> strips;
  bool swapped = false;
};

// The columns of a 2-D array.
ColumnStrips strips_of(PyArrayObject* a);
// One column from each 1-D array, all of one element type.
ColumnStrips strips_of_columns(const std::vector<Ref>& arrays);

// Convert the plain-typed columns into the listed matrix columns.
void convert_plain(Plain kind, const ColumnStrips& from, std::size_t rows, Matrix& m,
                   const std::vector<std::size_t>& dest);

// The float path: the data of a 2-D float64 array, for a matrix that works
// in a new array of the same shape, which `into` keeps. With `may_lend` and
// an array whose cells lie row by row in native order, the array lends its
// cells and the new array is filled only as the call needs it; otherwise
// they are copied into the new array here.
[[nodiscard]] Result<gapwright::CallData> float64_data(PyArrayObject* a, Ref& into,
                                                       bool may_lend);

}  // namespace py::in
