/*
 * Reads the memory of NumPy arrays into the row-major matrix of doubles that the generators work
 * on. plain_kind sorts a dtype into a cell kind, and the strip functions record where each column
 * starts and how many bytes separate its rows. convert_plain picks a reader for the kind and
 * convert_cells runs it over ranges of rows. float64_data handles arrays that already hold native
 * doubles: it lends their cells, copies them, or falls back to the strips.
 */
#include "numpy_cells.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "parallel.hpp"

namespace py::in {
namespace {

// memcpy, because a strided cell may not be aligned for T and reading it through a T pointer would
// be undefined.
template <class T>
T load(const char* p, bool swapped) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) > 1) {
    if (swapped) v = std::byteswap(v);
  }
  return v;
}

// The bytes are swapped as an integer, since std::byteswap does not take floating-point types; the
// bits become a Float afterwards.
template <class Bits, class Float>
Float load_float(const char* p, bool swapped) {
  return std::bit_cast<Float>(load<Bits>(p, swapped));
}

template <class Convert>
void convert_cells(const ColumnStrips& from, std::size_t rows, Matrix& m,
                   const std::vector<std::size_t>& dest, Convert convert) {
  // Strip j fills matrix column dest[j]; other columns stay untouched. With 5 columns and dest {0,
  // 2, 4}, row 2 of strip 1 lands at 2 * 5 + 2 = 12. Ranges share no rows, so they write separate
  // cells.
  double* out = m.cells().data();
  const std::size_t cols = m.cols(), width = from.strips.size();
  gapwright::par::for_ranges(rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (std::size_t j = 0; j < width; ++j)
        out[r * cols + dest[j]] =
            convert(from.strips[j].base + static_cast<npy_intp>(r) * from.strips[j].stride);
  }, std::max<std::size_t>(1, 65536 / std::max<std::size_t>(width, 1)));
}

// Half precision widens exactly; NumPy's own conversion is the reference.
double half_to_double(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1f, fraction = h & 0x3ff;
  double magnitude;
  if (exponent == 0) {
    // Zero and subnormals: a fraction of 1 gives 2^-24. Zero still passes the sign step below, so
    // 0x8000 becomes -0.0.
    magnitude = std::ldexp(static_cast<double>(fraction), -24);
  } else if (exponent == 31) {
    if (fraction != 0) {
      // The payload moves up unchanged, as NumPy widens it.
      return std::bit_cast<double>((std::uint64_t(sign) << 63) | 0x7ff0000000000000ULL |
                                   (std::uint64_t(fraction) << 42));
    }
    magnitude = std::numeric_limits<double>::infinity();
  } else {
    // Puts back the implicit leading bit. 0x3c00 has exponent 15 and fraction 0, so this is 1024 *
    // 2^-10 = 1.0.
    magnitude = std::ldexp(static_cast<double>(fraction | 0x400), static_cast<int>(exponent) - 25);
  }
  return sign ? -magnitude : magnitude;
}

}  // namespace

std::optional<Plain> plain_kind(PyArray_Descr* d) {
  if (d->type_num >= NPY_NTYPES || d->subarray != nullptr || d->names != nullptr)
    return std::nullopt;
  const auto size = d->elsize;
  // Kind and size decide, not type_num, because two C integer types of equal width have different
  // type numbers. Byte order is left to the `swapped` flag of the strips.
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

// NPY_DOUBLE means native byte order, so a byte-swapped float64 array gives false.
bool equivalent_to_native_float64(PyArrayObject* array) {
  PyArray_Descr* f64 = PyArray_DescrFromType(NPY_DOUBLE);  // new reference
  const bool same = PyArray_EquivTypes(PyArray_DESCR(array), f64) != 0;
  Py_DECREF(f64);
  return same;
}

// `kind` must describe the memory behind the strips; it is not checked here. The switch sits
// outside the loops, so the choice is made once per call, not per cell.
void convert_plain(Plain kind, const ColumnStrips& from, std::size_t rows, Matrix& m,
                   const std::vector<std::size_t>& dest) {
  gapwright::check(from.strips.size() == dest.size(), "strips and matrix columns differ in number");
  const bool sw = from.swapped;
  auto run = [&](auto convert) { convert_cells(from, rows, m, dest, convert); };
  switch (kind) {
    case Plain::Bool: run([](const char* p) { return *p != 0 ? 1.0 : 0.0; }); break;
    case Plain::I8: run([sw](const char* p) { return double(load<std::int8_t>(p, sw)); }); break;
    case Plain::I16: run([sw](const char* p) { return double(load<std::int16_t>(p, sw)); }); break;
    case Plain::I32: run([sw](const char* p) { return double(load<std::int32_t>(p, sw)); }); break;
    // Beyond 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
    // U64 rounds the same way.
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

// Needs a two-dimensional array. For a C-ordered 3 x 4 float64 array the strides are 32 and 8, so
// strip 2 starts at byte 16 and steps by 32.
ColumnStrips strips_of(PyArrayObject* a) {
  ColumnStrips from{{}, !PyArray_ISNOTSWAPPED(a)};
  for (npy_intp j = 0; j < PyArray_DIM(a, 1); ++j)
    from.strips.push_back(Strip{PyArray_BYTES(a) + j * PyArray_STRIDE(a, 1), PyArray_STRIDE(a, 0)});
  return from;
}

// One `swapped` flag serves all strips, so the arrays must share a byte order. The strips are raw
// pointers: the arrays must outlive them.
ColumnStrips strips_of_columns(const std::vector<Ref>& arrays) {
  ColumnStrips from;
  for (const Ref& array : arrays) {
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    from.strips.push_back(Strip{PyArray_BYTES(a), PyArray_STRIDE(a, 0)});
    from.swapped = !PyArray_ISNOTSWAPPED(a);
  }
  return from;
}

// `a` must be two-dimensional native float64. `into` owns the memory behind the returned matrix,
// so the caller keeps it while the data is in use; without cells it is left as it was.
Result<gapwright::CallData> float64_data(PyArrayObject* a, Ref& into, bool may_lend) {
  const auto rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
  const auto cols = static_cast<std::size_t>(PyArray_DIM(a, 1));
  GW_TRY(const std::size_t cells, checked_cell_count(rows, cols));
  if (cells == 0) return gapwright::CallData(matrix_without_cells(rows, cols));
  npy_intp dims[2] = {PyArray_DIM(a, 0), PyArray_DIM(a, 1)};
  GW_TRY(into, checked(PyArray_SimpleNew(2, dims, NPY_DOUBLE)));
  auto* cell_data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(into.get())));
  Matrix m = matrix_in(cell_data, rows, cols);
  const auto* row_major = static_cast<const double*>(PyArray_DATA(a));
  // When lending, the new matrix is still unfilled and the source cells travel beside it as a
  // span, so `a` must stay alive and unchanged meanwhile. The span needs row-major, aligned
  // doubles.
  if (may_lend && PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a))
    return gapwright::CallData(std::move(m), std::span<const double>(row_major, cells));
  if (PyArray_IS_C_CONTIGUOUS(a)) {
    gapwright::copy_cells({row_major, cells}, m);
  } else {
    // Slices and transposed arrays come here, where the strides find each cell.
    convert_plain(Plain::F64, strips_of(a), rows, m, identity(cols));
  }
  return gapwright::CallData(std::move(m));
}

}  // namespace py::in
