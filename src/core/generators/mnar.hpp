#pragma once
// Missing not at random: cells chosen by their own values, or in blocks and blobs.
#include "errors.hpp"
#include "generators/call_data.hpp"
#include "generators/call_record.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

struct Mnar {
  Mode mode;
  double max_missing_per_column = 0.8;
  RandomSource rng;
};

// Punch the holes of one call into its data, advancing the object's source.
// A record, when given, gets the count owed, the rate after the cap and
// whether the cap lowered it.
[[nodiscard]] Result<void> drop(Mnar& mnar, CallData& data, double missing_rate,
                                const Warn& warn, CallRecord* record = nullptr);

}  // namespace gapwright
