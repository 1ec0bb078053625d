#pragma once
// Every text the boundary shows a Python user: exception messages, the notes
// added to them and warnings. Written once, here, so users hear one voice and
// tests can match the texts exactly; the core hands over data, and these
// functions word it. A text that embeds a Python object is a format for
// PyErr_Format (%U: a str object, %S: str() of any object).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "encoding/encoder_state.hpp"
#include "errors.hpp"
#include "float_text.hpp"
#include "mode.hpp"
#include "out_of_memory.hpp"
#include "warnings.hpp"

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

inline std::string unknown_mode(std::string_view given) {
  return "Unknown mode parameter: " + std::string(given) +
         " (Alloed: [\"GM\", \"MAX\", \"MIN\", \"BLOCK\", \"BLOB\"])";
}

// A value mode given to the pattern passes.
inline std::string not_a_pattern(const gapwright::Mode& mode) {
  return "Not a valid pattern! " + gapwright::debug_text(mode);
}

// A generator's repr: its class and mode, "MAR[0.5]", "MNAR[MAX]",
// "MNAR[Blocks(2.0, 3.0)]", "MNAR[Blobs(4)]".
inline std::string generator_repr(std::string_view class_name, const gapwright::Mode& mode) {
  using gapwright::plain_float_text;
  namespace m = gapwright::mode;
  const std::string inside = std::visit(
      gapwright::overloaded{
          [](const m::GM& gm) { return plain_float_text(gm.mean); },
          [](const m::MAX&) { return std::string("MAX"); },
          [](const m::MIN&) { return std::string("MIN"); },
          [](const m::BLOCK& block) {
            return "Blocks(" + plain_float_text(block.max_width) + ", " +
                   plain_float_text(block.max_height) + ")";
          },
          [](const m::BLOB& blob) { return "Blobs(" + std::to_string(blob.count) + ")"; },
      },
      mode);
  return std::string(class_name) + "[" + inside + "]";
}

// Warnings, all issued as UserWarning.

inline std::string unused_parameter(gapwright::ModeParameter parameter) {
  switch (parameter) {
    case gapwright::ModeParameter::MeanVariance:
      return "Mean/variance passed without passing a mode that supports it!";
    case gapwright::ModeParameter::BlockSize:
      return "Block size passed without passing a mode that supports it!";
    case gapwright::ModeParameter::BlobCount:
      return "Number of Blobs passed without passing a mode that supports it!";
  }
  gapwright::throw_internal("unknown mode parameter");
}

inline std::string warning(const gapwright::Warning& warning) {
  return std::visit(
      gapwright::overloaded{
          [](const gapwright::RateCapped& w) {
            return "Warning: Missing rate too high to ensure MAR properties! Maximum missing "
                   "rate: " +
                   gapwright::plain_float_text(w.max_rate);
          },
          [](const gapwright::BlobShortfall& w) {
            return "Blobs placed " + std::to_string(w.placed) + " of the " +
                   std::to_string(w.target) +
                   " cells requested: blobs overlapped or reached cells that were already missing";
          },
          [](const gapwright::UnusedParameter& w) { return unused_parameter(w.parameter); },
      },
      warning);
}

// The Encoder.

inline std::string unsupported_encoding(std::string_view encoding) {
  return std::string(encoding) + " is not a supported encoding strategy for strings!";
}

// Why a state could not be read or written.
inline std::string state_fault(const seamkit::StateError& error) {
  return std::visit(
      gapwright::overloaded{
          [](const seamkit::EndOfState&) { return std::string("io error: unexpected end of file"); },
          [](const seamkit::TextPastEnd&) { return std::string("io error: "); },
          [](const seamkit::BeyondMachineWord& e) {
            return "the value " + std::to_string(e.value) + " does not fit a machine word";
          },
          [](const seamkit::InvalidUtf8& e) {
            return "string is not valid utf8: " +
                   (e.length != 0 ? "invalid utf-8 sequence of " + std::to_string(e.length) +
                                        " bytes from index " + std::to_string(e.index)
                                  : "incomplete utf-8 byte sequence from index " +
                                        std::to_string(e.index));
          },
          [](const seamkit::InvalidPresence& e) {
            return "tag for enum is not valid, found " + std::to_string(e.tag);
          },
          [](const seamkit::InvalidEncoding& e) {
            return "invalid value: integer `" + std::to_string(e.index) +
                   "`, expected variant index 0 <= i < 1";
          },
          [](const seamkit::SizeMismatch&) {
            return std::string("the state does not fill its buffer exactly");
          },
      },
      error);
}

// __setstate__ on bytes that are no state.
inline std::string unreadable_state(const seamkit::StateError& error) {
  return "failed to unpickle Quillmender: " + state_fault(error);
}

// __getstate__ of a record that cannot be written.
inline std::string unwritable_state(const seamkit::StateError& error) {
  return state_fault(error);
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

// Memory that could not be had.

// A size in bytes as people read it: "512 bytes", "1.5 KB", "24 GB" (powers
// of 1000, one decimal below 10 of a unit).
inline std::string byte_size(double bytes) {
  static constexpr const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  std::size_t unit = 0;
  // Up a unit while the number would round to 1000 or more.
  while (unit + 1 < std::size(units) && bytes >= 999.5) {
    bytes /= 1000;
    ++unit;
  }
  const double tenths = std::round(bytes * 10);
  char text[32];
  if (unit > 0 && tenths < 100 && std::fmod(tenths, 10) != 0)
    std::snprintf(text, sizeof text, "%.1f %s", tenths / 10, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.0f %s", std::round(bytes), units[unit]);
  return text;
}

// What an allocation the core named was for, and how much it needed.
inline std::string allocation_needed(const gapwright::Allocation& needed) {
  static constexpr std::string_view beyond_memory = ", more memory than could be allocated";
  return std::visit(
      gapwright::overloaded{
          [](const gapwright::BlobState& a) {
            const double bytes =
                static_cast<double>(a.count) * static_cast<double>(a.bytes_per_blob);
            return std::to_string(a.count) + " blobs need " + byte_size(bytes) + " of blob state" +
                   std::string(beyond_memory) + "; lower n_blobs";
          },
          [](const gapwright::DataCells& a) {
            const double cells = static_cast<double>(a.rows) * static_cast<double>(a.cols);
            return "a copy of the data's " + std::to_string(a.rows) + " x " +
                   std::to_string(a.cols) + " cells needs " + byte_size(cells * sizeof(double)) +
                   std::string(beyond_memory);
          },
          [](const gapwright::WorkingBuffer& a) {
            return "a working buffer for the data needs " + byte_size(a.bytes) +
                   std::string(beyond_memory);
          },
      },
      needed);
}

// Where no allocation site said what it was for: what the call was doing.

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

// gapkit: MCAR, punch and new_holes.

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
