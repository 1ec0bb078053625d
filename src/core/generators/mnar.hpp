#pragma once
// Missing not at random: cells chosen by their own values, or in blocks and blobs.
#include <span>

#include "errors.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

struct Mnar {
  Mode mode;
  double max_missing_per_column = 0.8;
  RandomSource rng;
};

// Punch the holes of one call into the matrix, advancing the object's source.
// With a source (row-major, the matrix's shape) the data is there and the
// matrix's cells are not written yet: the call writes every one of them, the
// value modes sparing a copy of the data that way.
[[nodiscard]] Result<void> drop(Mnar& mnar, Matrix& matrix, double missing_rate, const Warn& warn,
                                std::span<const double> source = {});

}  // namespace gapwright
