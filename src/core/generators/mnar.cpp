#include "generators/mnar.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>

#include "generators/common.hpp"
#include "generators/distributions.hpp"
#include "generators/patterns/patterns.hpp"
#include "generators/value_passes.hpp"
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
                        Matrix& matrix, ColumnCopy& copy, FixedColumns fixed,
                        std::size_t target, RandomSource& rng, std::span<const double> source,
                        bool into_copy) {
  if (target == 0) return {};
  // From here on the copy serves only to find candidates: a fixed cell reads
  // as missing there, so the columns' choices need not look at the fixed
  // columns. Free cells: those holding a value, less the fixed ones. When the
  // copy is to become the result, the fixed cells' values wait aside.
  std::vector<std::size_t> free = copy.present;
  LargeVector<double> kept(into_copy ? matrix.rows() : 0);
  const std::size_t cols = matrix.cols();
  par::for_ranges(
      matrix.rows(),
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
  std::vector<Lane> lanes(matrix.cols());
  for (std::size_t c = 0; c < lanes.size(); ++c) lanes[c] = {c, c, free[c]};
  const Result<void> outcome = run_value_passes(
      matrix, copy, lanes, how, distribution, target,
      [&](PassCount& count) { return count_passes(target, distribution, count, rng); }, source,
      into_copy ? &copy : nullptr);
  // A fixed cell is never a hole: its value goes back as it was.
  if (into_copy) {
    par::for_ranges(
        matrix.rows(),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t r = begin; r < end; ++r)
            copy.data.at(copy.slot_of[fixed[r]], r) = kept[r];
        },
        std::size_t{1} << 16);
  }
  return outcome;
}

}  // namespace

Result<void> drop(Mnar& mnar, Matrix& matrix, double missing_rate, const Warn& warn,
                  std::span<const double> source, ColumnCopy* result) {
  const RateTarget target =
      cap_rate(missing_rate, mnar.max_missing_per_column, matrix.rows(), matrix.cols(), warn);
  const auto* gm = std::get_if<mode::GM>(&mnar.mode);
  const bool values = !is_pattern(mnar.mode) && target.count > 0;
  // Data apart from the matrix lends the matrix to the value modes' column
  // copy until their holes are written from it; every other road starts from
  // the data in the matrix.
  const bool lends = !source.empty() && values && matrix.cols() > 0;
  // Or the copy takes the matrix's place and comes back as the result.
  const bool into_copy = result != nullptr && source.empty() && values && matrix.cols() > 0 &&
                         matrix.rows() > 0;
  if (!source.empty() && !lends) copy_cells(source, matrix);
  // The value modes work column by column: one copy with contiguous columns
  // serves the distribution and the choices.
  ColumnCopy columns;
  if (lends) {
    columns = copy_all_columns_into(source, matrix);
  } else if (into_copy) {
    columns = take_all_columns(matrix);
  } else if (gm || values) {
    columns = copy_all_columns(matrix);
  }
  std::optional<Distribution> distribution;
  if (gm) distribution = get_distribution(columns, gm->mean, gm->var);
  const std::optional<Comparison> how = comparison_for(mnar.mode);
  // Without columns there is nothing to fix or remove (and no column to draw
  // a fixed one from): the data comes back as it is.
  if (matrix.cols() == 0) return {};
  const std::size_t shape[] = {matrix.rows(), matrix.cols()};
  FixedColumns fixed = fix(shape, mnar.rng, mnar.mode);
  if (is_pattern(mnar.mode))
    return pattern_loop(mnar.mode, matrix, fixed, target.count, mnar.rng, warn);
  check(how.has_value(),
        "Cmp function required for this mode: [" + std::string(mode_name(mnar.mode)) + "]");
  Result<void> outcome =
      value_loop(*how, distribution, matrix, columns, std::move(fixed), target.count, mnar.rng,
                 lends ? source : std::span<const double>{}, into_copy);
  // On that road the data is in the copy now, the matrix's cells gone.
  if (into_copy) *result = std::move(columns);
  return outcome;
}

}  // namespace gapwright
