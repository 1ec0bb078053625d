#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "float_bits.hpp"
#include "generators/helpers.hpp"
#include "kernels/sort_by_key.hpp"

using namespace gapwright;
using gw_test::inf;
using gw_test::qnan;

namespace {

// Each test file draws its inputs with its own salt.
struct FileDice : gw_test::Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0x50B7CE75ULL) {}
};

}  // namespace

TEST(SortByKey, AscendingAndStableForEveryDigit) {
  for (std::size_t n : {0u, 1u, 200u, 257u, 5000u}) {
    FileDice d(n + 7);
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint32_t> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Few distinct keys spread over all eight digits, so ties are common
      // and some digits are the same for all keys.
      keys[i] = d.pick<std::uint64_t>({0, 1, 0xFF00, UINT64_C(0x8000000000000000),
                                       UINT64_C(0x7FF8000000000000), ~std::uint64_t{0}, 0x1234});
      rows[i] = static_cast<std::uint32_t>(i);
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> expected(n);
    for (std::size_t i = 0; i < n; ++i) expected[i] = {keys[i], rows[i]};
    std::sort(expected.begin(), expected.end());  // rows ascending among equal keys
    sort_by_key(keys, rows);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(keys[i], expected[i].first);
      ASSERT_EQ(rows[i], expected[i].second);
    }
  }
}

// Keys of doubles take the bucket sort by value where they spread and the
// radix sort otherwise; either way the same order as a full stable sort.
TEST(SortValuesByKey, MatchesAStableSortForEveryShapeOfData) {
  FileDice d(31);
  const auto normal = [&] { return std::sqrt(-2.0 * std::log(1.0 - d.unit())) * std::cos(6.283 * d.unit()); };
  const std::vector<std::pair<const char*, std::function<double(std::size_t)>>> kinds = {
      {"normal", [&](std::size_t) { return normal(); }},
      {"uniform", [&](std::size_t) { return d.unit(); }},
      {"heavy tail", [&](std::size_t) { return std::exp(8.0 * normal()); }},
      {"ties and both zeros",
       [&](std::size_t) { return d.chance(0.3) ? -0.0 : std::floor(3.0 * normal()); }},
      {"squared distances that round together",
       [&](std::size_t) { return 1e9 + static_cast<double>(d.below(8)) * 1.1920928955078125e-7; }},
      {"one bunch and a spread", [&](std::size_t) { return d.chance(0.9) ? 1.0 : normal(); }},
      {"a few bunches", [&](std::size_t) { return static_cast<double>(d.below(4)) + 1e-9 * d.unit(); }},
      {"zeros and the smallest subnormal",
       [&](std::size_t) { return d.chance(0.5) ? -0.0 : d.chance(0.5) ? 0.0 : 4.9e-324; }},
      {"an infinity", [&](std::size_t r) { return r == 77 ? -inf : normal(); }},
      {"a NaN", [&](std::size_t r) { return r == 4000 ? qnan : d.unit(); }},
      {"tiny range", [&](std::size_t) { return 1.0 + 1e-15 * static_cast<double>(d.below(1000)); }},
      {"a range of a few hundred smallest normals",
       [&](std::size_t) { return 1e-303 * (1.0 + d.unit()); }},
      // Crowded cells of the finer deal: one value (rounded data), a few
      // values with both zeros, many values closer than a cell.
      {"rounded to two decimals", [&](std::size_t) { return std::round(100.0 * normal()) / 100.0; }},
      {"both zeros crowded among a spread",
       [&](std::size_t) { return d.chance(0.1) ? d.pick<double>({0.0, -0.0, 1e-300}) : normal(); }},
      {"many values within one cell",
       [&](std::size_t) {
         return d.chance(0.1) ? 1.0 + 1e-12 * static_cast<double>(d.below(20)) : normal();
       }},
  };
  for (const auto& [name, value] : kinds) {
    for (const std::size_t n : {100u, 4096u, 70000u}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(n));
      std::vector<std::uint64_t> keys(n);
      std::vector<std::uint32_t> rows(n);
      for (std::size_t r = 0; r < n; ++r) {
        keys[r] = order_key(value(r));
        // Rows ascending with gaps, as the candidates of a column come.
        rows[r] = static_cast<std::uint32_t>(3 * r + 1);
      }
      std::vector<std::pair<std::uint64_t, std::uint32_t>> expected(n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = {keys[i], rows[i]};
      std::sort(expected.begin(), expected.end());  // rows ascending among equal keys
      sort_values_by_key(keys, rows);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(keys[i], expected[i].first) << i;
        ASSERT_EQ(rows[i], expected[i].second) << i;
      }
    }
  }
}
