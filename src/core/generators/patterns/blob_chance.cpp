#include "generators/patterns/blob_chance.hpp"

#include <limits>

namespace gapwright {

std::vector<double> index_chances(const Gauss& g, std::size_t n) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Values below 1 (negative ones too) give 0; values from n - 1 on give n - 1.
    const double low = i == 0 ? -inf : static_cast<double>(i);
    const double high = i + 1 == n ? inf : static_cast<double>(i + 1);
    out[i] = standard_normal_between((low - g.mean) / g.std_dev, (high - g.mean) / g.std_dev);
  }
  return out;
}

}  // namespace gapwright
