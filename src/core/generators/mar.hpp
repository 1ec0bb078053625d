#pragma once
// Missing at random: a target column loses cells by the values of its most
// correlated other column.
#include "errors.hpp"
#include "generators/call_data.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

struct Mar {
  Mode mode;  // GM, MAX or MIN
  double max_missing_per_column = 0.8;
  RandomSource rng;
};

// Punch the holes of one call into its data, advancing the object's source.
[[nodiscard]] Result<void> drop(Mar& mar, CallData& data, double missing_rate,
                                const Warn& warn);

}  // namespace gapwright
