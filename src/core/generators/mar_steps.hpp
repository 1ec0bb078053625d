#pragma once
// The steps of a MAR generation before its passes, open to tests.
#include <cstddef>
#include <span>
#include <vector>

#include "matrix.hpp"

namespace gapwright {

// The number of target columns, ceil(rate * cols / K) saturated to an index;
// at most cols for any K > 0 and a rate at or below its cap.
std::size_t target_columns(double rate, double k, std::size_t cols);

// Pearson coefficients of every column of `as` with every column of `bs`,
// as.size() x bs.size(), a-major, with population divisors. A column holding
// a NaN, or one repeated value, has NaN coefficients. Fails without rows or
// columns.
std::vector<double> correlations(const Matrix& data, std::span<const std::size_t> as,
                                 std::span<const std::size_t> bs);

struct Pair {
  std::size_t target = 0;
  std::size_t driver = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Pair every target with the first candidate of largest absolute correlation;
// column 0 when no candidate has a non-zero, non-NaN one. Fails like
// correlations on empty data, whatever the lists hold.
std::vector<Pair> mar_pairs(const Matrix& data, std::span<const std::size_t> targets,
                            std::span<const std::size_t> candidates);

}  // namespace gapwright
