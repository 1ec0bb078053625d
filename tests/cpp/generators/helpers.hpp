#pragma once
// Small builders and probes shared by the generator tests.
#include <bit>
#include <compare>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "float_bits.hpp"
#include "generators/call_data.hpp"
#include "generators/comparison.hpp"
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

// Small whole values, so ties are common; holes with chance p_missing.
inline gapwright::Matrix random_matrix(Dice& d, std::size_t rows, std::size_t cols,
                                       double p_missing) {
  gapwright::Matrix m{rows, cols, std::vector<double>(rows * cols)};
  for (double& v : m.cells()) v = d.chance(p_missing) ? qnan : static_cast<double>(d.below(5));
  return m;
}

// The holes a call is asked for: the rate, capped at k - k / cols, of all cells.
inline std::size_t expected_target(double rate, double k, std::size_t rows, std::size_t cols) {
  const double max = k - k / static_cast<double>(cols);
  if (rate > max) rate = max;
  return gapwright::saturating_index(std::ceil(rate * static_cast<double>(rows * cols)));
}

inline double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

struct Recorder {
  std::vector<gapwright::Warning> seen;
  gapwright::Warn sink() {
    return [this](const gapwright::Warning& w) { seen.push_back(w); };
  }
};

// Rows written out as nested lists.
inline gapwright::Matrix matrix(std::initializer_list<std::initializer_list<double>> rows) {
  std::vector<double> cells;
  for (const auto& row : rows) cells.insert(cells.end(), row.begin(), row.end());
  return gapwright::Matrix(rows.size(), rows.size() ? rows.begin()->size() : 0, cells);
}

// One column.
inline gapwright::Matrix column(std::initializer_list<double> values) {
  return gapwright::Matrix(values.size(), 1, values);
}

inline gapwright::Matrix filled(std::size_t rows, std::size_t cols, double first = 1.0) {
  gapwright::Matrix m = gapwright::Matrix::unwritten(rows, cols);
  for (std::size_t i = 0; i < m.cells().size(); ++i) m.cells()[i] = first + static_cast<double>(i);
  return m;
}

inline std::size_t count_nan(const gapwright::Matrix& m) {
  std::size_t n = 0;
  for (double v : m.cells()) n += std::isnan(v) ? 1 : 0;
  return n;
}

// Cells that hold NaN in `after` but not in `before`; every other cell must be
// bit-identical (a generator only ever writes NaN).
inline std::size_t new_holes(const gapwright::Matrix& before, const gapwright::Matrix& after) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < before.cells().size(); ++i) {
    const bool was = std::isnan(before.cells()[i]);
    const bool is = std::isnan(after.cells()[i]);
    if (is && !was) {
      ++n;
    } else if (!is &&
               std::bit_cast<std::uint64_t>(before.cells()[i]) !=
                   std::bit_cast<std::uint64_t>(after.cells()[i])) {
      return static_cast<std::size_t>(-1);
    }
  }
  return n;
}

inline bool same_bits(const gapwright::Matrix& a, const gapwright::Matrix& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.cells().size(); ++i)
    if (std::bit_cast<std::uint64_t>(a.cells()[i]) != std::bit_cast<std::uint64_t>(b.cells()[i]))
      return false;
  return true;
}

// Two sources that will produce the same stream from here on.
inline bool same_stream(const gapwright::RandomSource& a, const gapwright::RandomSource& b) {
  return a.state == b.state && a.position == b.position &&
         (a.position == gapwright::RandomSource::buffer_words || a.buffer == b.buffer);
}

// One call on data held in the matrix, the result left there: how every
// caller but the module's own runs a generator.
template <class Generator>
gapwright::Result<void> drop_in_place(Generator& g, gapwright::Matrix& m, double rate,
                                      const gapwright::Warn& warn) {
  gapwright::CallData data(std::move(m));
  const gapwright::Result<void> outcome = drop(g, data, rate, warn);
  m = std::move(data.matrix());
  return outcome;
}

// The IEEE 754 total order of two doubles.
constexpr std::strong_ordering total_compare(double a, double b) {
  return gapwright::total_order_key(a) <=> gapwright::total_order_key(b);
}

// How a search that keeps its current best compares a candidate with it: it
// switches only when the result is greater. GM ranks by the squared distance
// to the sample, MAX and MIN by the value, all in the IEEE total order.
inline std::strong_ordering compare(gapwright::Comparison how, double current, double candidate,
                                    double sample) {
  switch (how) {
    case gapwright::Comparison::GM: {
      const double a = (current - sample) * (current - sample);
      const double b = (candidate - sample) * (candidate - sample);
      return total_compare(a, b);
    }
    case gapwright::Comparison::MAX:
      return total_compare(candidate, current);
    case gapwright::Comparison::MIN:
      return total_compare(current, candidate);
  }
  gapwright::throw_internal("unknown comparison");
}

template <class T>
bool holds(const gapwright::Result<void>& r) {
  return !r && std::holds_alternative<T>(r.error());
}

}  // namespace gw_test
