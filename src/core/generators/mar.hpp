#pragma once
// Missing at random: a target column loses cells by the values of its most
// correlated other column.
#include <optional>
#include <span>

#include "errors.hpp"
#include "generators/call_data.hpp"
#include "generators/call_record.hpp"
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
// A record, when given, gets the count owed, the rate after the cap, whether
// the cap lowered it, and each target with its driver and their coefficient
// (NaN where no candidate had one above zero and column 0 drives).
// `may_lose`, when given, lists the columns (distinct, each below cols) that
// may be targets, in an order of their own: the rate counts their cells and
// the cap is that of a table of them alone; the drivers still come from all
// columns, the unlisted ones after the listed in column order. Without it the
// call is as it always was.
[[nodiscard]] Result<void> drop(Mar& mar, CallData& data, double missing_rate,
                                const Warn& warn, CallRecord* record = nullptr,
                                std::optional<std::span<const std::size_t>> may_lose = {});

}  // namespace gapwright
