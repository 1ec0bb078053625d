#pragma once
// The plain forms of generators/distributions.cpp: the distribution from a
// full sort of every column (the fast path selects only the values it
// needs), and one draw after another (the fast path draws whole cycles at
// once with sample_cycle).
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "generators/distributions.hpp"
#include "matrix.hpp"
#include "random_source.hpp"

namespace gw_ref {

// A sorted copy, ascending by the IEEE 754 total order.
std::vector<double> sorted_by_total_order(std::span<const double> values);

// Per column: its present values sorted, the centre at floor(mean * n)
// clamped to the ends (two neighbours averaged for an even n), the width
// var * (last - first), and NaN widths taken as 0.
gapwright::Distribution plain_distribution(const gapwright::Matrix& x, double mean, double var);

// One draw per listed column, in list order; zeros without a distribution.
std::vector<double> get_samples(const std::optional<gapwright::Distribution>& distribution,
                                std::span<const std::size_t> columns, gapwright::RandomSource& rng);

}  // namespace gw_ref
