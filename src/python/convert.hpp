#pragma once
// Python containers to the data matrix and back.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "boundary.hpp"
#include "encoding/encoding_info.hpp"
#include "generators/call_data.hpp"
#include "matrix.hpp"

namespace py {

// What the caller handed in, so the result can be of the same kind.
struct OutArray {
  // The array the call's matrix works in, on the float path: it goes out as
  // the result. Handed out once.
  mutable Ref filled;
};
struct OutFrame {
  std::vector<std::string> labels;
};
using Out = std::variant<OutArray, OutFrame>;

struct Input {
  gapwright::CallData data;
  Out out;
  std::optional<seamkit::EncodingInfo> info;  // absent after the float path
};

// Read an ndarray, memmap or DataFrame as a call's data, a row-major float64
// matrix, label-encoding text columns. A float64 ndarray (not a memmap, whose
// file a second reading would fetch again) may lend its cells instead of
// being copied: they are then read while the input is alive, and copied
// before any code of the caller's runs. A frame's data may come back as
// columns.
[[nodiscard]] Result<Input> read_input(PyObject* data);

// A new container of the described kind holding the call's data; text
// columns decoded when info is given. A frame gives the data's memory back
// as it takes the cells: the data is not to be read afterwards.
[[nodiscard]] Result<Ref> write_result(gapwright::CallData& data, const Out& out,
                                       const seamkit::EncodingInfo* info);

}  // namespace py
