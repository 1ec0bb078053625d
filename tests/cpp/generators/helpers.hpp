#pragma once
// Small builders and probes shared by the generator tests.
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "errors.hpp"
#include "matrix.hpp"
#include "random_source.hpp"

namespace gw_test {

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Test inputs drawn from a stream of their own, apart from the generators' sources.
struct Dice {
  gapwright::RandomSource rng;
  explicit Dice(std::uint64_t seed) : rng(gapwright::expand_seed(seed)) {}
  std::size_t below(std::size_t n) { return gapwright::uniform_below(rng, n); }
  double unit() { return gapwright::unit_f64(rng); }
  bool chance(double p) { return unit() < p; }
  template <class T>
  const T& pick(const std::vector<T>& options) {
    return options[below(options.size())];
  }
};

inline double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

struct Recorder {
  std::vector<std::string> seen;
  gapwright::Warn sink() {
    return [this](std::string_view t) { seen.emplace_back(t); };
  }
};

// Rows written out as nested lists.
inline gapwright::Matrix matrix(std::initializer_list<std::initializer_list<double>> rows) {
  gapwright::Matrix m;
  m.rows = rows.size();
  m.cols = rows.size() ? rows.begin()->size() : 0;
  for (const auto& row : rows) m.data.insert(m.data.end(), row.begin(), row.end());
  return m;
}

// One column.
inline gapwright::Matrix column(std::initializer_list<double> values) {
  gapwright::Matrix m{values.size(), 1, std::vector<double>(values)};
  return m;
}

inline gapwright::Matrix filled(std::size_t rows, std::size_t cols, double first = 1.0) {
  gapwright::Matrix m{rows, cols, std::vector<double>(rows * cols)};
  for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = first + static_cast<double>(i);
  return m;
}

inline std::size_t count_nan(const gapwright::Matrix& m) {
  std::size_t n = 0;
  for (double v : m.data) n += std::isnan(v) ? 1 : 0;
  return n;
}

// Cells that hold NaN in `after` but not in `before`; every other cell must be
// bit-identical (a generator only ever writes NaN).
inline std::size_t new_holes(const gapwright::Matrix& before, const gapwright::Matrix& after) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < before.data.size(); ++i) {
    const bool was = std::isnan(before.data[i]);
    const bool is = std::isnan(after.data[i]);
    if (is && !was) {
      ++n;
    } else if (!is &&
               std::bit_cast<std::uint64_t>(before.data[i]) !=
                   std::bit_cast<std::uint64_t>(after.data[i])) {
      return static_cast<std::size_t>(-1);
    }
  }
  return n;
}

inline bool same_bits(const gapwright::Matrix& a, const gapwright::Matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols || a.data.size() != b.data.size()) return false;
  for (std::size_t i = 0; i < a.data.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a.data[i]) != std::bit_cast<std::uint64_t>(b.data[i]))
      return false;
  return true;
}

// Two sources that will produce the same stream from here on.
inline bool same_stream(const gapwright::RandomSource& a, const gapwright::RandomSource& b) {
  return a.state == b.state && a.position == b.position &&
         (a.position == gapwright::RandomSource::buffer_words || a.buffer == b.buffer);
}

template <class T>
bool holds(const gapwright::Result<void>& r) {
  return !r && std::holds_alternative<T>(r.error());
}

}  // namespace gw_test
