#pragma once
// Facts about doubles that several steps rely on bit for bit: the NaN a hole
// holds, the IEEE 754 total order as an integer and back, and the saturating
// cast to an index.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace gapwright {

// The NaN every hole holds: positive, quiet, no payload.
inline constexpr double quiet_nan = std::bit_cast<double>(UINT64_C(0x7FF8000000000000));

// IEEE 754 totalOrder as a signed integer: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
constexpr std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Without a branch: signs are as good as random in the data.
  return bits ^ ((bits >> 63) & INT64_C(0x7FFFFFFFFFFFFFFF));
}

// The same order as an unsigned number, so ascending keys are ascending
// values, and the double of such a key, bit for bit.
constexpr std::uint64_t order_key(double value) {
  return static_cast<std::uint64_t>(total_order_key(value)) ^ UINT64_C(0x8000000000000000);
}
constexpr double from_order_key(std::uint64_t key) {
  // The signed key turns back into the bits the same way it was made.
  const auto k = static_cast<std::int64_t>(key ^ UINT64_C(0x8000000000000000));
  return std::bit_cast<double>(k ^ ((k >> 63) & INT64_C(0x7FFFFFFFFFFFFFFF)));
}

// Convert to an index the way a saturating cast does: NaN and negative values
// give 0, values past the largest index give the largest index, the rest are
// truncated toward zero.
constexpr std::size_t saturating_index(double value) {
  static_assert(std::numeric_limits<std::size_t>::digits == 64);
  // 2^64 is the first double that does not fit; comparing against it keeps the
  // cast below defined.
  if (!(value > 0.0)) return 0;
  if (value >= 0x1p64) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(value);
}

}  // namespace gapwright
