#pragma once
// Argument binding and conversion with the interpreter's own error texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "boundary.hpp"

namespace py {

// Positional-or-keyword parameters only; the first `required` are required.
struct Signature {
  const char* full_name;  // "MAR.__new__()"
  std::span<const char* const> names;
  std::size_t required = 0;
};

// Borrowed arguments in parameter order; nullptr where absent.
[[nodiscard]] Result<std::vector<PyObject*>> bind(const Signature& sig, PyObject* args,
                                                  PyObject* kwargs);

// Absent (nullptr) and None are "not given" for the optional_* conversions.
inline bool given(PyObject* arg) { return arg != nullptr && arg != Py_None; }

[[nodiscard]] Result<double> to_double(PyObject* arg, const char* name);
[[nodiscard]] Result<std::optional<double>> optional_double(PyObject* arg, const char* name);
[[nodiscard]] Result<std::uint64_t> to_u64(PyObject* arg, const char* name);
[[nodiscard]] Result<std::optional<std::uint64_t>> optional_u64(PyObject* arg, const char* name);
[[nodiscard]] Result<std::optional<std::size_t>> optional_usize(PyObject* arg, const char* name);
[[nodiscard]] Result<std::string> to_text(PyObject* arg, const char* name);
[[nodiscard]] Result<std::optional<std::pair<double, double>>> optional_pair(PyObject* arg,
                                                                           const char* name);
// The object itself when it is bytes (or a subclass), else the argument error.
[[nodiscard]] Result<PyObject*> expect_bytes(PyObject* arg, const char* name);

// "'list' object is not an instance of 'tuple'" with the note for the parameter.
std::unexpected<Error> not_instance(PyObject* arg, const char* expected, const char* name);

}  // namespace py
