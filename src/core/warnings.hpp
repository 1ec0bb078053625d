#pragma once
// What the core tells a caller while the work goes on: each kind carries the
// data its wording needs, and the caller's sink words it.
#include <cstddef>
#include <functional>
#include <variant>

namespace gapwright {

// A missing rate above what the cap per column allows; the call goes on with
// max_rate.
struct RateCapped {
  double max_rate = 0.0;
  bool operator==(const RateCapped&) const = default;
};
// Blobs that left fewer new holes than the cells asked for: they overlapped
// or reached cells that were already missing.
struct BlobShortfall {
  std::size_t placed = 0;
  std::size_t target = 0;
  bool operator==(const BlobShortfall&) const = default;
};
// A parameter passed with a mode that does not use it.
enum class ModeParameter { MeanVariance, BlockSize, BlobCount };
struct UnusedParameter {
  ModeParameter parameter = ModeParameter::MeanVariance;
  bool operator==(const UnusedParameter&) const = default;
};
using Warning = std::variant<RateCapped, BlobShortfall, UnusedParameter>;

// Sink for warnings; the work goes on after it returns. It may throw instead,
// to abandon the call (the caller's warning filters can turn a warning into
// an error), so it is only called on the calling thread, where every piece of
// state is owned by value and released on the way out.
using Warn = std::function<void(const Warning&)>;

}  // namespace gapwright
