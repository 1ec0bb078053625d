/*
 * Two drop routines share scan_pass, which chooses at most one cell per listed column without
 * changing the matrix. Both turn the missing rate into a count of cells, draw their setup from the
 * generator's own source, then repeat sample, choose and remove until the count is met. The order
 * of those draws is part of the result, so moving one changes the holes a seed gives. On an error,
 * the holes made so far stay in the matrix.
 */
#pragma once
// The value modes as plain pass loops over choose_cell_scan: every pass scans
// every chosen column and writes its holes before the next pass starts. The
// generators must give the same holes, the same random stream and the same
// outcome; they only get there faster.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors.hpp"
#include "generators/common.hpp"
#include "generators/distributions.hpp"
#include "generators/mar.hpp"
#include "generators/mar_steps.hpp"
#include "generators/mnar.hpp"
#include "generators/patterns.hpp"
#include "matrix.hpp"

namespace gw_ref {

using namespace gapwright;

// The limit is tested as pass > max_passes, so passes 0 to 500000 can run, 500001 in all.
constexpr std::uint64_t max_passes = 500000;

// One pass's choices, in job order, each from a full scan.
inline CellList scan_pass(const Matrix& m, std::span<const std::size_t> present_cols,
                          std::span<const std::size_t> value_cols, std::span<const double> samples,
                          std::span<const std::size_t> fixed, Comparison how) {
  CellList cells;
  for (std::size_t i = 0; i < present_cols.size(); ++i)
    if (auto cell = choose_cell_scan(m, present_cols[i], value_cols[i], fixed, how, samples[i]))
      cells.push_back(*cell);
  return cells;
}

inline Result<void> mar_drop(Mar& mar, Matrix& x, double missing_rate, const Warn& warn) {
  const std::size_t cols = x.cols;
  const double k = mar.max_missing_per_column;
  const RateTarget target = cap_rate(missing_rate, k, x.rows, cols, warn);
  // Rate 0.3 over 5 columns with k = 0.8 gives ceil(1.875) = 2 target columns; the rest are
  // offered as drivers.
  const std::size_t n_t = saturating_index(std::ceil((target.rate * static_cast<double>(cols)) / k));
  std::vector<std::size_t> order(cols);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (cols >= 2) shuffle_tail(mar.rng, order, cols);
  check(n_t <= cols, "mid > len");
  const auto targets = std::span(order).first(n_t);
  const std::vector<Pair> pairs = mar_pairs(x, targets, std::span(order).subspan(n_t));
  std::vector<std::size_t> drivers;
  for (const Pair& p : pairs) drivers.push_back(p.driver);
  std::optional<Distribution> distribution;
  Comparison how = Comparison::MAX;
  if (const auto* gm = std::get_if<mode::GM>(&mar.mode)) {
    distribution = get_distribution(x, gm->mean, gm->var);
    how = Comparison::GM;
  } else if (std::holds_alternative<mode::MIN>(mar.mode)) {
    how = Comparison::MIN;
  } else {
    check(std::holds_alternative<mode::MAX>(mar.mode), "value mode expected");
  }
  // Returns only after the shuffle, so a call that owes no holes still advances the source when
  // there are two or more columns.
  if (target.count == 0) return {};
  std::vector<double> samples;
  std::size_t removed = 0;
  std::uint64_t pass = 0;
  while (removed < target.count) {
    if (pass > max_passes) return std::unexpected(IterationLimit{max_passes});
    const std::size_t used = std::min(n_t, target.count - removed);
    // Samples are drawn for all targets even when the last pass uses fewer, which keeps the draws
    // per pass the same; only the used ones are checked for NaN.
    samples = get_samples(distribution, targets, mar.rng);
    for (std::size_t i = 0; i < used; ++i) check(!std::isnan(samples[i]), "Sample is nan");
    const CellList cells = scan_pass(x, targets.first(used), std::span(drivers).first(used),
                                     samples, {}, how);
    removed += remove(x, cells);
    ++pass;
    if (cells.empty()) {
      // Stuck: the remaining passes only draw (GM), then the limit ends the call.
      for (; distribution && pass <= max_passes; ++pass) {
        // These draws move the source to where the full number of passes would leave it, and a NaN
        // among the used ones still trips the check.
        const std::vector<double> more = get_samples(distribution, targets, mar.rng);
        for (std::size_t i = 0; i < used; ++i) check(!std::isnan(more[i]), "Sample is nan");
      }
      return std::unexpected(IterationLimit{max_passes});
    }
  }
  return {};
}

inline Result<void> mnar_drop(Mnar& mnar, Matrix& x, double missing_rate, const Warn& warn) {
  const RateTarget target =
      cap_rate(missing_rate, mnar.max_missing_per_column, x.rows, x.cols, warn);
  std::optional<Distribution> distribution;
  if (const auto* gm = std::get_if<mode::GM>(&mnar.mode))
    distribution = get_distribution(x, gm->mean, gm->var);
  const std::size_t shape[] = {x.rows, x.cols};
  const FixedColumns fixed = fix(shape, mnar.rng, mnar.mode);
  if (is_pattern(mnar.mode)) return pattern_loop(mnar.mode, x, fixed, target.count, mnar.rng);
  const Comparison how = *comparison_for(mnar.mode);
  std::vector<std::size_t> all(x.cols);
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::size_t removed = 0;
  std::size_t candidates = count_free_cells(x, fixed);
  while (removed < target.count) {
    const std::size_t remaining = target.count - removed;
    if (candidates == 0) {
      // Nothing can be added any more; only a NaN sample can still end the
      // call, when some column draws one with a real chance per pass.
      double worst = 0.0;
      if (distribution)
        for (const Gauss& g : *distribution) worst = std::max(worst, nan_chance(g));
      // Weighs the worst column by its chance of being in the pass: 2 cells left among 8 columns
      // give 2 / 8. The test for 0 columns comes before the division.
      const double cols = static_cast<double>(x.cols);
      if (!distribution || x.cols == 0 ||
          worst * std::min(static_cast<double>(remaining), cols) / cols < negligible_chance)
        return std::unexpected(CannotRemoveMore{target.count, removed});
    }
    // A pass takes at most one cell per column, so choosing only `remaining` columns near the end
    // keeps it from removing too many.
    const std::vector<std::size_t> chosen =
        remaining < x.cols ? reservoir_pick(mnar.rng, 0, x.cols, remaining) : all;
    const std::vector<double> samples = get_samples(distribution, chosen, mnar.rng);
    for (double s : samples) check(!std::isnan(s), "Sample is nan");
    const CellList cells = scan_pass(x, chosen, chosen, samples, fixed, how);
    removed += remove(x, cells);
    // Chosen cells lie in different columns, so none is counted twice in a pass.
    candidates -= cells.size();
  }
  return {};
}

}  // namespace gw_ref
