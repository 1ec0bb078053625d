#pragma once
// New Python objects made from C++ values.
#include <cstddef>
#include <span>
#include <string_view>

#include "boundary.hpp"

namespace py {

// A str of the whole UTF-8 text, NULs included.
[[nodiscard]] inline Result<Ref> new_str(std::string_view text) {
  return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// A list of ints.
[[nodiscard]] inline Result<Ref> new_int_list(std::span<const std::size_t> values) {
  GW_TRY(Ref list, checked(PyList_New(static_cast<Py_ssize_t>(values.size()))));
  for (std::size_t i = 0; i < values.size(); ++i) {
    GW_TRY(Ref value, checked(PyLong_FromSize_t(values[i])));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value.release());  // steals
  }
  return list;
}

}  // namespace py
