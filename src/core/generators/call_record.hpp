#pragma once
// What one call did, as plain values: the count it owed and placed, the rate
// it used, the holes per column, what it warned and, for MAR, which column
// drove which. Columns are positions in the caller's data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gapwright {

struct DriverPair {
  std::size_t target = 0;
  std::size_t driver = 0;
  double correlation = 0.0;  // Pearson, over the rows where both hold a number
};

struct CallRecord {
  std::uint64_t requested = 0;  // the count the call owed
  std::uint64_t placed = 0;     // new holes it made
  double rate = 0.0;            // the rate used, after any cap
  bool capped = false;          // whether the cap lowered the rate
  std::vector<std::uint64_t> holes_per_column;  // one entry per column of the data
  std::vector<std::string> warnings;            // the texts, in the order warned
  std::vector<DriverPair> drivers;              // MAR's pairs; empty for the others
};

}  // namespace gapwright
