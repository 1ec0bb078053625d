#pragma once
// Python containers to the data matrix and back.
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "boundary.hpp"
#include "encoding/encoding_info.hpp"
#include "generators/common.hpp"
#include "matrix.hpp"

namespace py {

// What the caller handed in, so the result can be of the same kind.
struct OutArray {
  // The float path reads the input straight into a new array and works on it
  // in place; the array goes out as the result. Handed out once.
  mutable Ref filled;
};
struct OutFrame {
  std::vector<std::string> labels;
};
using Out = std::variant<OutArray, OutFrame>;

struct Converted {
  gapwright::Matrix matrix;
  Out out;
  std::optional<seamkit::EncodingInfo> info;  // absent after the float path
  // When not empty: the input's own cells, which hold the data, the matrix's
  // cells not written yet (see pyany_to_vec's lend).
  std::span<const double> source;
};

// Read an ndarray, memmap or DataFrame into a row-major float64 matrix,
// label-encoding text columns. Without a strategy only a two-dimensional
// float64 array can be read. With `lend`, a float64 ndarray (not a memmap,
// whose file a second reading would fetch again) may lend its cells as the
// source instead of being copied: the caller then writes every cell of the
// matrix, reading the source while the input is alive and unchanged.
[[nodiscard]] Result<Converted> pyany_to_vec(PyObject* data,
                                             std::optional<seamkit::StringEncoding> strategy,
                                             bool lend = false);

// A new container of the described kind; text columns decoded when info is
// given. A frame gives the matrix's memory back as it takes the cells: the
// matrix is not to be read afterwards.
[[nodiscard]] Result<Ref> arr_to_out(gapwright::Matrix& matrix, const Out& out,
                                     const seamkit::EncodingInfo* info);
// The same for a frame from a copy of every column in column order, which
// gives its memory back column by column as the frame takes the cells.
[[nodiscard]] Result<Ref> columns_to_out(gapwright::ColumnCopy& columns, const Out& out,
                                         const seamkit::EncodingInfo* info);

}  // namespace py
