#pragma once
// The allocation failure that says what it was for.
#include <cstddef>
#include <new>
#include <variant>

namespace gapwright {

// What an allocation that an input sized was for.
// The per-blob state of a blob pass: `bytes_per_blob` for each of `count` blobs.
struct BlobState {
  std::size_t count = 0;
  std::size_t bytes_per_blob = 0;
  bool operator==(const BlobState&) const = default;
};
// A copy of the data's rows x cols cells (or of some of its columns).
struct DataCells {
  std::size_t rows = 0;
  std::size_t cols = 0;
  bool operator==(const DataCells&) const = default;
};
// Any other buffer the data sized. A double: sizes that would not fit a
// machine word are still told.
struct WorkingBuffer {
  double bytes = 0.0;
  bool operator==(const WorkingBuffer&) const = default;
};
using Allocation = std::variant<BlobState, DataCells, WorkingBuffer>;

// Memory that an input sized (the data, the blob count) and that could not
// be had. A std::bad_alloc, so every catch of those still holds; it carries
// what was being allocated and how much, so the caller learns which input to
// make smaller. Copying it allocates nothing.
struct OutOfMemory : std::bad_alloc {
  explicit OutOfMemory(Allocation needed) : needed(needed) {}
  const char* what() const noexcept override { return "gapwright::OutOfMemory"; }
  Allocation needed;
};

}  // namespace gapwright
