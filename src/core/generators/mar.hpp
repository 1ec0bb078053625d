#pragma once
// Missing at random: a target column loses cells by the values of its most
// correlated other column.
#include <span>

#include "errors.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

struct ColumnCopy;

struct Mar {
  Mode mode;  // GM, MAX or MIN
  double max_missing_per_column = 0.8;
  RandomSource rng;
};

// Punch the holes of one call into the matrix, advancing the object's source.
// With a source (row-major, the matrix's shape) the data is there and the
// matrix's cells are not written yet: the call writes every one of them,
// sparing a copy of the data that way.
// With `result` (and no source), a call that makes holes by value may end
// with its data in *result instead, a copy of every column holding the
// values and the holes, the matrix's cells then gone: the data is never
// held twice that way. When result->slot_of is left empty, the matrix holds
// the data as usual.
[[nodiscard]] Result<void> drop(Mar& mar, Matrix& matrix, double missing_rate, const Warn& warn,
                                std::span<const double> source = {},
                                ColumnCopy* result = nullptr);

}  // namespace gapwright
