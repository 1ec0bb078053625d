#pragma once
// Missing at random: a target column loses cells by the values of its most
// correlated other column.
#include <span>

#include "errors.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

struct Mar {
  Mode mode;  // GM, MAX or MIN
  double max_missing_per_column = 0.8;
  RandomSource rng;
};

// Punch the holes of one call into the matrix, advancing the object's source.
// With a source (row-major, the matrix's shape) the data is there and the
// matrix's cells are not written yet: the call writes every one of them,
// sparing a copy of the data that way.
[[nodiscard]] Result<void> drop(Mar& mar, Matrix& matrix, double missing_rate, const Warn& warn,
                                std::span<const double> source = {});

}  // namespace gapwright
