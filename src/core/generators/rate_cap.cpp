#include "generators/rate_cap.hpp"

#include <cmath>

#include "float_bits.hpp"

namespace gapwright {

RateTarget cap_rate(double missing_rate, double max_missing_per_column, std::size_t rows,
                    std::size_t cols, const Warn& warn) {
  const double k = max_missing_per_column;
  const double max_rate = k - k / static_cast<double>(cols);
  double rate = missing_rate;
  // Not for a NaN on either side: such a rate goes on uncapped.
  if (missing_rate > max_rate) {
    if (warn) warn(RateCapped{max_rate});
    rate = max_rate;
  }
  const double cells = static_cast<double>(rows * cols);
  return {rate, saturating_index(std::ceil(rate * cells))};
}

}  // namespace gapwright
