/*
 * Derives a centre and a width for each column from a full sort of its present values, then draws
 * samples from them one at a time. Entries stand in matrix column order, and get_samples looks
 * them up by that index.
 */
#include "reference/distributions.hpp"

#include <algorithm>
#include <cmath>

#include "float_bits.hpp"

namespace gw_ref {

using namespace gapwright;

std::vector<double> sorted_by_total_order(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  // totalOrder tells every bit pattern apart, so any sort gives the same list.
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  return sorted;
}

Distribution plain_distribution(const Matrix& x, double mean, double var) {
  Distribution out;
  for (std::size_t c = 0; c < x.cols(); ++c) {
    std::vector<double> present;
    for (std::size_t r = 0; r < x.rows(); ++r)
      if (!std::isnan(x.at(r, c))) present.push_back(x.at(r, c));
    const std::vector<double> v = sorted_by_total_order(present);
    const std::size_t n = v.size();
    if (n == 0) {
      // An empty column still gets an entry, or later columns would shift.
      out.push_back({quiet_nan, 0.0});
      continue;
    }
    std::size_t k = saturating_index(std::floor(mean * static_cast<double>(n)));
    double centre;
    // With mean 0.5, five values give k = 2 and v[2]; four give k = 2 and the average of v[1] and
    // v[2]. k == 0 must stay here because v[k - 1] would wrap.
    if (n % 2 == 1 || k == 0) {
      centre = v[std::min(k, n - 1)];
    } else {
      k = std::min(k, n);
      centre = (v[k - 1] + v[std::min(k, n - 1)]) * 0.5;
    }
    const double width = var * (v[n - 1] - v[0]);
    // Infinite values can make the width NaN, as inf - inf does.
    out.push_back({centre, std::isnan(width) ? 0.0 : width});
  }
  return out;
}

std::vector<double> get_samples(const std::optional<Distribution>& distribution,
                                std::span<const std::size_t> columns, RandomSource& rng) {
  std::vector<double> out;
  for (const std::size_t column : columns)
    out.push_back(distribution ? distribution->at(column).sample(rng) : 0.0);
  return out;
}

}  // namespace gw_ref
