#pragma once
// What the files of the conversion in share: the shape, the matrix makers,
// and the rules for errors met while reading. Only those files include this;
// everyone else goes through convert.hpp.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "matrix.hpp"

namespace py::in {

using gapwright::Matrix;

// Entries reserved ahead for a length or shape that no data backs yet: a
// look-alike container may claim any size.
constexpr std::size_t unproven_reserve = std::size_t{1} << 16;

// (rows, columns) of the data.
using Shape = std::pair<std::size_t, std::size_t>;

// rows x cols as one count, or MemoryError when no allocation can hold that
// many doubles: checked once here, so the matrix made later always can be.
[[nodiscard]] Result<std::size_t> checked_cell_count(std::size_t rows, std::size_t cols);

// Every Matrix the conversion in makes comes from one of these three.
// A matrix without cells (rows or cols is 0).
Matrix matrix_without_cells(std::size_t rows, std::size_t cols);
// A matrix working in `cells`, the rows x cols doubles of an array that the
// caller keeps alive for as long as the matrix lives.
Matrix matrix_in(double* cells, std::size_t rows, std::size_t cols);
// A matrix of its own whose cells are left as they come: the caller writes
// every one of them.
Matrix matrix_to_fill(std::size_t rows, std::size_t cols);

// The failures that mean "this is not a number" (or "not a list of texts"):
// what float() raises for texts, None and other objects, for NaN-like
// decimals and for integers beyond a double. Anything else (an interrupt,
// exhausted memory, a warning turned into an error, a broken __float__) is
// not ours to swallow.
bool conversion_failure_pending();

// Discard an ordinary conversion failure; anything else is kept as the result.
std::optional<PythonError> swallow_conversion_failure();

// An attribute the data must have: a look-alike container without it is the
// caller's mistake, told as such.
[[nodiscard]] Result<Ref> required_attribute(PyObject* data, const char* name);

// 0, 1, ..., n - 1: every column in place.
std::vector<std::size_t> identity(std::size_t n);

}  // namespace py::in
