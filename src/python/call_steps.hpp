#pragma once
// The steps of a generator's call that gapwright's call and gapkit's punch
// share, so the two make the same holes, warnings and results.
#include <cstddef>
#include <utility>

#include "boundary.hpp"
#include "convert.hpp"
#include "messages.hpp"

namespace py {

// The holes, by `drop` on the call's data; running out of memory names the
// table.
template <class Drop>
auto make_holes(const gapwright::CallData& data, Drop&& drop) -> decltype(drop()) {
  const std::size_t rows = data.rows(), cols = data.cols();
  return naming_memory([&] { return text::making_holes(rows, cols); }, std::forward<Drop>(drop));
}

// The result of the call, of the caller's kind.
inline Result<Ref> call_result(Input& input) {
  const std::size_t rows = input.data.rows(), cols = input.data.cols();
  const seamkit::EncodingInfo* info = input.info ? &*input.info : nullptr;
  return naming_memory([&] { return text::building_result(rows, cols); },
                       [&] { return write_result(input.data, input.out, info); });
}

}  // namespace py
