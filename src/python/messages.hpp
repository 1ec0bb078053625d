#pragma once
// Every text the boundary shows a Python user: exception messages and the
// notes added to them. Written once, here, so users hear one voice and tests
// can match the texts exactly. A text that embeds a Python object is a
// format for PyErr_Format (%U: a str object, %S: str() of any object).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace py::text {

// An object used again while one of its calls runs.

inline constexpr char already_borrowed[] = "Already borrowed";
inline constexpr char already_mutably_borrowed[] = "Already mutably borrowed";

// The generators.

inline std::string iteration_limit(std::uint64_t passes) {
  return "After " + std::to_string(passes) +
         " iterations the desired amount of missing_rate has not been reached stopping now!";
}

// The note on MAR's iteration-limit error: why the count could not be met.
inline std::string mar_shortfall(std::uint64_t targets, std::uint64_t present,
                                 std::uint64_t requested) {
  return "The " + std::to_string(targets) + " target column" + (targets == 1 ? "" : "s") +
         " MAR chose held " + std::to_string(present) + " present cell" +
         (present == 1 ? "" : "s") + ", fewer than the " + std::to_string(requested) +
         " requested (a missing cell cannot be removed again, and one column at least stays "
         "whole to drive the others): use a lower missing_rate.";
}

inline std::string cannot_remove_more(std::uint64_t requested, std::uint64_t removed) {
  return std::to_string(requested) + " cells were requested but only " + std::to_string(removed) +
         " could be removed: no more can be removed from this data";
}

inline std::string unsupported_mode(std::string_view mode) {
  return "Mode " + std::string(mode) + " not supported for MAR yet.";
}

// The Encoder.

inline std::string unsupported_encoding(std::string_view encoding) {
  return std::string(encoding) + " is not a supported encoding strategy for strings!";
}

// __setstate__ on bytes that are no state.
inline std::string unreadable_state(std::string_view description) {
  return "failed to unpickle Quillmender: " + std::string(description);
}

// __getstate__ of a record that cannot be written.
inline std::string unwritable_state(std::string_view description) {
  return std::string(description);
}

// Containers in.

inline std::string unsupported_type(std::string_view type_name) {
  return "Unsupported type: '" + std::string(type_name) +
         "'. Supported types are: numpy.ndarray, pandas.DataFrame";
}

inline std::string missing_attribute(std::string_view type_name, std::string_view attribute) {
  return "data of type '" + std::string(type_name) + "' has no attribute '" +
         std::string(attribute) + "'";
}

// %U: the qualified name of the type that "tolist" gave.
inline constexpr char labels_not_a_sequence[] =
    "columns.tolist() must return a sequence of labels, not '%U'";

// The note on an exception met while reading a label with str().
inline std::string reading_label(std::size_t position) {
  return "while reading column label " + std::to_string(position);
}

// %U: the repr of what the shape was.
inline constexpr char not_two_dimensional[] =
    "data must be two-dimensional (rows, columns), got shape %U";

// %U: the repr of the shape.
inline constexpr char too_many_rows_or_columns[] =
    "a shape of %U has more rows or columns than an array can have";

inline std::string too_many_cells(std::size_t rows, std::size_t cols) {
  return "a shape of (" + std::to_string(rows) + ", " + std::to_string(cols) +
         ") holds more cells than one allocation can hold";
}

inline constexpr char changed_size[] = "the data changed size while it was read";

// The note on any exception met while reading a cell.
inline std::string reading_cell(std::size_t row, std::size_t col) {
  return "while reading cell (" + std::to_string(row) + ", " + std::to_string(col) + ")";
}

// Containers out.

inline std::string no_decoder_map(std::size_t column) {
  return "the encoder's text column " + std::to_string(column) + " has no decoder map";
}

inline std::string text_column_not_in_data(std::size_t column, std::size_t cols) {
  return "the encoder's text column " + std::to_string(column) + " is not in the data (it has " +
         std::to_string(cols) + " columns)";
}

inline std::string label_count(std::size_t labels, std::size_t cols) {
  return "the data has " + std::to_string(labels) + " column labels for its " +
         std::to_string(cols) + " columns";
}

// Arguments, in the interpreter's own words.

// "MAR.__new__() takes from 0 to 5 positional arguments but 6 were given"
inline std::string too_many_positional(std::string_view function, std::size_t required,
                                       std::size_t count, std::size_t given) {
  std::string text = std::string(function) + " takes ";
  if (required == count)
    text += std::to_string(count);
  else
    text += "from " + std::to_string(required) + " to " + std::to_string(count);
  text += " positional arguments but " + std::to_string(given) + " " +
          (given == 1 ? "was" : "were") + " given";
  return text;
}

// %s: the function, %S: the keyword.
inline constexpr char unexpected_keyword[] = "%s got an unexpected keyword argument '%S'";

inline std::string multiple_values(std::string_view function, std::string_view parameter) {
  return std::string(function) + " got multiple values for argument '" + std::string(parameter) +
         "'";
}

// "f() missing 2 required positional arguments: 'data' and 'missing_rate'"
inline std::string missing_required(std::string_view function,
                                    const std::vector<const char*>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) list += " and ";
      else if (i + 1 == names.size()) list += ", and ";
      else list += ", ";
    }
    list += "'";
    list += names[i];
    list += "'";
  }
  return std::string(function) + " missing " + std::to_string(names.size()) +
         " required positional " + (names.size() == 1 ? "argument" : "arguments") + ": " + list;
}

// %s: the expected type.
inline constexpr char none_is_not_instance[] = "'None' is not an instance of '%s'";
// %U: the object's type, %s: the expected type.
inline constexpr char not_instance[] = "'%U' object is not an instance of '%s'";

inline std::string pair_length(std::ptrdiff_t length) {
  return "expected tuple of length 2, but got tuple of length " + std::to_string(length);
}

inline constexpr char out_of_range_integer[] =
    "out of range integral type conversion attempted";

// The note on a failed argument conversion.
inline std::string processing(std::string_view parameter) {
  return "while processing '" + std::string(parameter) + "'";
}

// Memory that could not be had, where no allocation site said what it was
// for (see gapwright::OutOfMemory): what the call was doing.

inline constexpr char out_of_memory[] = "out of memory inside gapwright";

inline std::string out_of_memory_while(std::string_view doing) {
  return "out of memory while " + std::string(doing);
}

inline std::string shape_text(std::size_t rows, std::size_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

inline std::string reading_cells(std::size_t rows, std::size_t cols) {
  return out_of_memory_while("reading the data's " + shape_text(rows, cols) + " cells");
}

inline std::string making_holes(std::size_t rows, std::size_t cols) {
  return out_of_memory_while("making holes in the data's " + shape_text(rows, cols) + " cells");
}

inline std::string building_result(std::size_t rows, std::size_t cols) {
  return out_of_memory_while("building the result from " + shape_text(rows, cols) + " cells");
}

inline std::string reading_state(std::size_t bytes) {
  return out_of_memory_while("reading an encoder state of " + std::to_string(bytes) + " bytes");
}

// The modules.

inline std::string exec_needs_module(std::string_view module) {
  return std::string(module) + " can only be executed into a module object";
}

inline constexpr char all_must_be_a_list[] = "__all__ must be a list";

inline std::string main_interpreter_only(std::string_view module) {
  return std::string(module) + " can only be imported in the main interpreter";
}

inline constexpr char internal_failure_doc[] =
    "A check inside gapwright failed. This is a bug; the object stays usable.";

}  // namespace py::text
