#pragma once
// The texts gapkit shows a Python user, written once here.
#include <cstddef>
#include <string>
#include <string_view>

#include "float_text.hpp"

namespace py::text {

inline std::string rate_above_one(double rate) {
  return "missing_rate must be at most 1, got " + gapwright::debug_float_text(rate);
}

inline std::string unreadable_mcar_state(std::size_t size) {
  return "not an MCAR state: " + std::to_string(size) + " bytes";
}

// %U: the qualified name of the type given.
inline constexpr char not_a_generator[] = "generator must be a MAR, MNAR or MCAR object, not '%U'";

// %U: the qualified name of the type given.
inline constexpr char columns_not_a_collection[] =
    "columns must be a collection of column labels or indices, not '%U'";

// %R: the label.
inline constexpr char column_not_in_data[] = "column %R is not in the data";
// %R: the label, %zu: how many columns it names.
inline constexpr char column_label_ambiguous[] = "column %R names %zu columns of the data";
// %R: the label or index.
inline constexpr char column_listed_twice[] = "column %R is listed twice";

inline std::string column_out_of_range(std::string_view index, std::size_t cols) {
  return "column index " + std::string(index) + " is out of range for data with " +
         std::to_string(cols) + " columns";
}

inline std::string shapes_differ(std::size_t rows_before, std::size_t cols_before,
                                 std::size_t rows_after, std::size_t cols_after) {
  return "before and after must have the same shape, got (" + std::to_string(rows_before) + ", " +
         std::to_string(cols_before) + ") and (" + std::to_string(rows_after) + ", " +
         std::to_string(cols_after) + ")";
}

}  // namespace py::text
