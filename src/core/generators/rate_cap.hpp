#pragma once
// The rate a call may ask for, and the cells it owes.
#include <cstddef>

#include "errors.hpp"
#include "generators/call_record.hpp"

namespace gapwright {

struct RateTarget {
  double rate = 0.0;       // the rate after the cap
  std::size_t count = 0;   // cells the call must remove
};

// Cap the rate at K - K / cols, warning (RateCapped) when it is
// lowered, and turn it into a cell count.
RateTarget cap_rate(double missing_rate, double max_missing_per_column, std::size_t rows,
                    std::size_t cols, const Warn& warn);

// The count and rate into a call's record; `asked` is the rate the caller gave.
inline void record_target(CallRecord& record, double asked, const RateTarget& target) {
  record.requested = target.count;
  record.rate = target.rate;
  record.capped = asked > target.rate;  // the cap only ever lowers, and never a NaN
}

}  // namespace gapwright
