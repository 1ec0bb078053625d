#pragma once
// A stable sort of 64-bit keys that carries a row number along with each:
// a radix sort, linear in the count, for the columns of a million values
// that the choices sort.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"

namespace gapwright {

// Sort keys ascending, carrying rows along; equal keys keep their order.
// keys_to and rows_to are the caller's buffers for the moves (any contents).
template <class Keys, class Rows>
void sort_by_key(Keys& keys, Rows& rows, Keys& keys_to, Rows& rows_to) {
  using Index = typename Rows::value_type;
  const std::size_t n = keys.size();
  check(rows.size() == n, "one row per key");
  if (n < 2) return;
  if (n <= 256) {
    std::vector<std::pair<std::uint64_t, Index>> both(n);
    for (std::size_t i = 0; i < n; ++i) both[i] = {keys[i], rows[i]};
    std::stable_sort(both.begin(), both.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < n; ++i) std::tie(keys[i], rows[i]) = both[i];
    return;
  }
  // Least significant digit first, eleven bits at a time (six passes); a
  // pass whose digit is the same for every key changes nothing and is skipped.
  constexpr unsigned bits = 11, digits = (64 + bits - 1) / bits;
  constexpr std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::vector<std::array<std::size_t, std::size_t{1} << bits>> counts(digits);
  for (const std::uint64_t k : keys)
    for (unsigned d = 0; d < digits; ++d) ++counts[d][(k >> (bits * d)) & mask];
  keys_to.resize(n);
  rows_to.resize(n);
  for (unsigned d = 0; d < digits; ++d) {
    auto& c = counts[d];
    const unsigned shift = bits * d;
    if (c[(keys[0] >> shift) & mask] == n) continue;
    std::size_t offset = 0;
    for (auto& count : c) offset += std::exchange(count, offset);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t to = c[(keys[i] >> shift) & mask]++;
      keys_to[to] = keys[i];
      rows_to[to] = rows[i];
    }
    keys.swap(keys_to);
    rows.swap(rows_to);
  }
}

// The same with buffers of its own.
template <class Keys, class Rows>
void sort_by_key(Keys& keys, Rows& rows) {
  Keys keys_to;
  Rows rows_to;
  sort_by_key(keys, rows, keys_to, rows_to);
}

}  // namespace gapwright
