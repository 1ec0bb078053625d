#include "generators/mnar.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>

#include "float_bits.hpp"
#include "generators/comparison.hpp"
#include "generators/distributions.hpp"
#include "generators/fixed_cells.hpp"
#include "generators/patterns/patterns.hpp"
#include "generators/rate_cap.hpp"
#include "generators/value_passes.hpp"
#include "large_memory.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

// Columns one pass takes: all of them in order, or `remaining` picked at random.
std::span<const std::size_t> chosen_columns(RandomSource& rng, std::size_t remaining,
                                            std::span<const std::size_t> all,
                                            std::vector<std::size_t>& picked) {
  if (remaining >= all.size()) return all;
  reservoir_pick_into(rng, 0, all.size(), remaining, picked);
  return picked;
}

// MNAR's passes, one lane per column. A pass takes every column while at
// least as many cells are owed, else that many columns by reservoir pick;
// each draws its sample. A chosen column gives a cell exactly when it still
// has a candidate, whichever cell that is.
Result<void> count_passes(std::size_t target, const std::optional<Distribution>& distribution,
                          PassCount& count, RandomSource& rng) {
  const std::size_t cols = count.lanes().size();
  std::vector<std::size_t> all(cols);
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::vector<std::size_t> picked;
  picked.reserve(cols);
  std::vector<double> samples;
  samples.reserve(cols);
  while (count.removed() < target) {
    // No column has a candidate left, so no pass can add a cell.
    if (count.candidates_left() == 0)
      return std::unexpected(CannotRemoveMore{target, count.removed()});
    const std::size_t owed = target - count.removed();
    // While a pass is sure to choose every column and to find a candidate,
    // the passes are whole cycles of draws over the columns.
    const std::size_t sure =
        std::min(owed, count.candidates_left()) / std::max<std::size_t>(cols, 1);
    if (const std::uint64_t n = count.ahead(sure); n > 0) {
      const bool every_pass_chose = count.take_ahead(n, rng);
      check(every_pass_chose, "a pass sure to find candidates found none");
      continue;
    }
    const auto chosen = chosen_columns(rng, owed, all, picked);
    get_samples_into(distribution, chosen, rng, samples);
    count.take(chosen, samples);
  }
  return {};
}

Result<void> value_loop(Comparison how, const std::optional<Distribution>& distribution,
                        CallData& data, FixedColumns fixed, std::size_t target,
                        RandomSource& rng) {
  // From here on the copy serves only to find candidates: a fixed cell reads
  // as missing there, so the columns' choices need not look at the fixed
  // columns. Free cells: those holding a value, less the fixed ones. When the
  // copy is the result, the fixed cells' values wait aside.
  ColumnCopy& copy = data.columns();
  const bool into_copy = data.result_in_columns();
  std::vector<std::size_t> free = copy.present;
  LargeVector<double> kept(into_copy ? data.rows() : 0);
  const std::size_t cols = data.cols();
  par::for_ranges(
      data.rows(),
      [&](std::size_t begin, std::size_t end) {
        std::vector<std::size_t> taken(cols);
        for (std::size_t r = begin; r < end; ++r) {
          double& cell = copy.data.at(copy.slot_of[fixed[r]], r);
          if (into_copy) kept[r] = cell;
          if (std::isnan(cell)) continue;
          cell = quiet_nan;
          ++taken[fixed[r]];
        }
        for (std::size_t c = 0; c < cols; ++c)
          if (taken[c] > 0) std::atomic_ref(free[c]).fetch_sub(taken[c], std::memory_order_relaxed);
      },
      std::size_t{1} << 16);
  // Read no more unless the fixed cells go back into the copy: one index
  // per row is much of what the choices hold on top of the data.
  if (!into_copy) FixedColumns().swap(fixed);
  std::vector<Lane> lanes(cols);
  for (std::size_t c = 0; c < lanes.size(); ++c) lanes[c] = {c, c, free[c]};
  const Result<void> outcome =
      run_value_passes(data, lanes, how, distribution, target, [&](PassCount& count) {
        return count_passes(target, distribution, count, rng);
      });
  // A fixed cell is never a hole: its value goes back as it was.
  if (into_copy) {
    ColumnCopy& result = data.column_result();
    par::for_ranges(
        data.rows(),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t r = begin; r < end; ++r)
            result.data.at(result.slot_of[fixed[r]], r) = kept[r];
        },
        std::size_t{1} << 16);
  }
  return outcome;
}

}  // namespace

Result<void> drop(Mnar& mnar, CallData& data, double missing_rate, const Warn& warn,
                  CallRecord* record) {
  const Warn guarded = data.guard(warn);
  const RateTarget target =
      cap_rate(missing_rate, mnar.max_missing_per_column, data.rows(), data.cols(), guarded);
  if (record) record_target(*record, missing_rate, target);
  // Without columns there is nothing to fix or remove (and no column to draw
  // a fixed one from): the data comes back as it is.
  if (data.cols() == 0) return {};
  const std::size_t shape[] = {data.rows(), data.cols()};
  FixedColumns fixed = fix(shape, mnar.rng, mnar.mode);
  if (is_pattern(mnar.mode))
    return pattern_loop(mnar.mode, data.matrix(), fixed, target.count, mnar.rng, guarded);
  const std::optional<Comparison> how = comparison_for(mnar.mode);
  check(how.has_value(),
        "Cmp function required for this mode: [" + std::string(mode_name(mnar.mode)) + "]");
  if (target.count == 0) return {};
  // The value modes work column by column: one copy with contiguous columns
  // serves the distribution and the choices.
  std::optional<Distribution> distribution;
  if (const auto* gm = std::get_if<mode::GM>(&mnar.mode))
    distribution = get_distribution(data.columns(), gm->mean, gm->var);
  return value_loop(*how, distribution, data, std::move(fixed), target.count, mnar.rng);
}

}  // namespace gapwright
