#pragma once
// The steps of a MAR generation before its passes.
#include <cstddef>
#include <span>
#include <vector>

#include "generators/column_copy.hpp"

namespace gapwright {

// The number of target columns, ceil(rate * cols / K) saturated to an index;
// at most cols for any K > 0 and a rate at or below its cap.
std::size_t target_columns(double rate, double k, std::size_t cols);

// Pearson coefficients of every column of `as` with every column of `bs`,
// as.size() x bs.size(), a-major, with population divisors, each over the
// rows where both columns hold a number. Fewer than two such rows, one
// repeated value or an infinity give NaN. `data` holds every column. Fails
// without rows or columns.
std::vector<double> correlations(const ColumnCopy& data, std::span<const std::size_t> as,
                                 std::span<const std::size_t> bs);

struct Pair {
  std::size_t target = 0;
  std::size_t driver = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Pair every target with the first candidate of largest absolute
// correlation in `c` (correlations of the targets with the candidates);
// column 0 when no candidate has a non-zero, non-NaN one.
std::vector<Pair> mar_pairs(const std::vector<double>& c, std::span<const std::size_t> targets,
                            std::span<const std::size_t> candidates);

// How many of the columns in `order` become targets: the first n_t, and
// then, while they hold fewer than `count` present cells and more than one
// column would be left to drive, the next one as well.
std::size_t targets_to_hold(std::span<const std::size_t> order, std::size_t n_t,
                            std::span<const std::size_t> present, std::size_t count);

}  // namespace gapwright
