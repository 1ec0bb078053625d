#pragma once
// A stable sort of 64-bit keys that carries a row number along with each:
// a radix sort, linear in the count, for the columns of a million values
// that the choices sort; and for keys of doubles spread over a range, a
// bucket sort by value that touches memory twice instead of six times.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "float_bits.hpp"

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

// Sort (key, row) pairs whose rows ascend among equal keys by key, keeping
// that row order: nothing to do for one key, a stable deal for a few, a full
// sort of the pairs otherwise.
template <class Pair>
void sort_crowded_cell(Pair* first, std::size_t m) {
  constexpr std::size_t few = 8;
  std::uint64_t distinct[few];
  std::size_t seen = 0;  // few + 1 stands for more than few
  for (std::size_t i = 0; i < m && seen <= few; ++i) {
    const std::uint64_t k = first[i].first;
    if (std::find(distinct, distinct + seen, k) != distinct + seen) continue;
    if (seen < few) distinct[seen] = k;
    ++seen;
  }
  if (seen <= 1) return;
  if (seen > few) {
    std::sort(first, first + m);
    return;
  }
  std::sort(distinct, distinct + seen);
  std::size_t start[few + 1] = {};
  for (std::size_t i = 0; i < m; ++i)
    ++start[std::lower_bound(distinct, distinct + seen, first[i].first) - distinct + 1];
  for (std::size_t k = 1; k <= seen; ++k) start[k] += start[k - 1];
  std::vector<Pair> dealt(m);
  for (std::size_t i = 0; i < m; ++i)
    dealt[start[std::lower_bound(distinct, distinct + seen, first[i].first) - distinct]++] = first[i];
  std::copy(dealt.begin(), dealt.end(), first);
}

// The phases of sort_spread_values below.
namespace spread_sort {

constexpr std::size_t coarse = 1024;  // buckets of the first deal
constexpr std::size_t grain = 1024;   // cells of a bucket in the second
constexpr std::size_t insertion_only = 16;  // a bucket this small skips the second deal
constexpr std::size_t crowded = 64;         // a cell above this is sorted apart

// The smallest and largest value, and whether every value is finite.
struct Range {
  double lo, hi;
  bool finite;
};

// Four lanes: loops without a carried dependency through memory, which the
// compiler vectorizes.
template <class Keys>
Range value_range(const Keys& keys) {
  const std::size_t n = keys.size();
  constexpr std::size_t lanes = 4;
  double low[lanes], high[lanes], zero[lanes];
  for (std::size_t k = 0; k < lanes; ++k) {
    low[k] = high[k] = from_order_key(keys[0]);
    zero[k] = 0.0;
  }
  for (std::size_t i = 0; i + lanes <= n; i += lanes)
    for (std::size_t k = 0; k < lanes; ++k) {
      const double v = from_order_key(keys[i + k]);
      zero[k] += v - v;  // NaN for a NaN or an infinity, and from then on
      low[k] = v < low[k] ? v : low[k];
      high[k] = v > high[k] ? v : high[k];
    }
  for (std::size_t i = n - n % lanes; i < n; ++i) {
    const double v = from_order_key(keys[i]);
    zero[0] += v - v;
    low[0] = v < low[0] ? v : low[0];
    high[0] = v > high[0] ? v : high[0];
  }
  double lo = low[0], hi = high[0];
  for (std::size_t k = 1; k < lanes; ++k) {
    lo = low[k] < lo ? low[k] : lo;
    hi = high[k] > hi ? high[k] : hi;
  }
  return {lo, hi, zero[0] + zero[1] + zero[2] + zero[3] == 0.0};
}

template <class Rows>
bool strictly_ascending(const Rows& rows) {
  bool ascending = true;
  for (std::size_t i = 1; i < rows.size(); ++i) ascending &= rows[i - 1] < rows[i];
  return ascending;
}

// The linear map of a value to its bucket, and inside a bucket to its cell:
// the same map at `grain` times the scale.
struct Map {
  double lo, scale, fine_scale;

  // (v - lo) * scale never decreases as v grows, and passes `coarse` by a
  // rounding at most; -0 and +0 share a bucket and sort apart inside it.
  std::size_t bucket(std::uint64_t key) const {
    const double at = (from_order_key(key) - lo) * scale;
    return std::min(static_cast<std::size_t>(at), coarse - 1);
  }
  // The scale times a power of two rounds the same, so a key's cell counts
  // from its bucket's first one (the clamps only catch the top bucket's
  // overshoot, and guard).
  std::uint16_t cell(std::uint64_t key, double bucket_base) const {
    const double at = std::max((from_order_key(key) - lo) * fine_scale - bucket_base, 0.0);
    return static_cast<std::uint16_t>(std::min(static_cast<std::size_t>(at), grain - 1));
  }
};

// The map for the range, or nothing where it does not serve: a NaN or an
// infinity, no range, or a range of a few hundred smallest normals, which
// makes the finer scale infinite.
inline std::optional<Map> map_of(const Range& range) {
  const double width = range.hi - range.lo;
  const double scale = static_cast<double>(coarse) / width;
  const double fine_scale = scale * static_cast<double>(grain);
  if (!range.finite || !(width > 0.0) || !std::isfinite(width) || !std::isfinite(fine_scale))
    return std::nullopt;
  return Map{range.lo, scale, fine_scale};
}

// Where each bucket starts (coarse + 1 entries, the last n), or nothing when
// one bucket holds more than an eighth of the keys.
template <class Keys>
std::optional<std::vector<std::size_t>> bucket_starts(const Keys& keys, const Map& map) {
  const std::size_t n = keys.size();
  std::vector<std::size_t> start(coarse + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++start[map.bucket(keys[i]) + 1];
  std::size_t largest = 0;
  for (std::size_t b = 1; b <= coarse; ++b) {
    largest = std::max(largest, start[b]);
    start[b] += start[b - 1];
  }
  if (largest > n / 8) return std::nullopt;
  return start;
}

// The keys and rows into their buckets, in order within each.
template <class Keys, class Rows>
void deal_buckets(const Keys& keys, const Rows& rows, const std::vector<std::size_t>& start,
                  const Map& map, Keys& keys_to, Rows& rows_to) {
  const std::size_t n = keys.size();
  keys_to.resize(n);
  rows_to.resize(n);
  std::vector<std::size_t> at(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t to = at[map.bucket(keys[i])]++;
    keys_to[to] = keys[i];
    rows_to[to] = rows[i];
  }
}

// Buffers one bucket's deal reuses from bucket to bucket.
struct CellScratch {
  std::vector<std::uint16_t> cell;
  std::vector<std::uint32_t> fine;
};

// Bucket b's m pairs from `from` into `to` dealt by their cells, which keeps
// rows ascending among equal keys. A crowded cell is mostly one value
// repeated (rounded data, counts), already in order; one of several values
// is sorted apart, so that the insertion after never walks far.
template <class Pair, class Keys, class Rows>
void deal_cells(const Keys& keys, const Rows& rows, std::size_t from, std::size_t m, std::size_t b,
                const Map& map, Pair* to, CellScratch& scratch) {
  const double base = static_cast<double>(b * grain);
  auto& cell = scratch.cell;
  auto& fine = scratch.fine;
  cell.resize(m);
  fine.assign(grain + 1, 0);
  std::uint32_t most = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint16_t c = map.cell(keys[from + i], base);
    cell[i] = c;
    most = std::max(most, ++fine[c + 1]);
  }
  for (std::size_t f = 1; f <= grain; ++f) fine[f] += fine[f - 1];
  {
    std::vector<std::uint32_t> at(fine.begin(), fine.end() - 1);
    for (std::size_t i = 0; i < m; ++i) to[at[cell[i]]++] = {keys[from + i], rows[from + i]};
  }
  for (std::size_t f = 0; f < grain && most > crowded; ++f)
    if (fine[f + 1] - fine[f] > crowded) sort_crowded_cell(to + fine[f], fine[f + 1] - fine[f]);
}

// Every dealing kept the rows ascending among equal keys, and insertion
// moves a key only past greater ones, within its cell: a few moves each.
template <class Pair>
void insertion_sort(Pair* first, std::size_t m) {
  for (std::size_t i = 1; i < m; ++i) {
    const Pair x = first[i];
    std::size_t j = i;
    for (; j > 0 && x.first < first[j - 1].first; --j) first[j] = first[j - 1];
    first[j] = x;
  }
}

}  // namespace spread_sort

// Sort the order keys of doubles ascending, carrying rows along, for rows
// that come ascending: equal keys keep them so, as the stable sort above
// does. A linear map of the value deals the keys into a thousand buckets in
// one pass; each bucket then sorts in cache, dealt again by the same map at
// a finer grain and finished by insertion (a crowded finer cell apart).
// Returns false, having changed nothing, where that does not suit: a NaN or
// an infinity, no range, rows not ascending, or many values bunched into one
// bucket.
template <class Keys, class Rows>
bool sort_spread_values(Keys& keys, Rows& rows, Keys& keys_to, Rows& rows_to) {
  namespace ss = spread_sort;
  using Pair = std::pair<std::uint64_t, typename Rows::value_type>;
  const std::size_t n = keys.size();
  if (n < 4096 || rows.size() != n) return false;
  const ss::Range range = ss::value_range(keys);
  const bool ascending = ss::strictly_ascending(rows);
  const std::optional<ss::Map> map = ss::map_of(range);
  if (!map || !ascending) return false;
  const auto start = ss::bucket_starts(keys, *map);
  if (!start) return false;
  ss::deal_buckets(keys, rows, *start, *map, keys_to, rows_to);
  std::vector<Pair> finer;
  ss::CellScratch scratch;
  for (std::size_t b = 0; b < ss::coarse; ++b) {
    const std::size_t s = (*start)[b], m = (*start)[b + 1] - s;
    if (m == 0) continue;
    finer.resize(m);
    if (m > ss::insertion_only) {
      ss::deal_cells(keys_to, rows_to, s, m, b, *map, finer.data(), scratch);
    } else {
      for (std::size_t i = 0; i < m; ++i) finer[i] = {keys_to[s + i], rows_to[s + i]};
    }
    ss::insertion_sort(finer.data(), m);
    for (std::size_t i = 0; i < m; ++i) std::tie(keys[s + i], rows[s + i]) = finer[i];
  }
  return true;
}

// Order keys of doubles with rows ascending: by value where the values
// spread, by the radix sort otherwise.
template <class Keys, class Rows>
void sort_values_by_key(Keys& keys, Rows& rows, Keys& keys_to, Rows& rows_to) {
  if (!sort_spread_values(keys, rows, keys_to, rows_to)) sort_by_key(keys, rows, keys_to, rows_to);
}

template <class Keys, class Rows>
void sort_values_by_key(Keys& keys, Rows& rows) {
  Keys keys_to;
  Rows rows_to;
  sort_values_by_key(keys, rows, keys_to, rows_to);
}

}  // namespace gapwright
