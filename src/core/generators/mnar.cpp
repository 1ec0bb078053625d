#include "generators/mnar.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "generators/common.hpp"
#include "generators/distributions.hpp"
#include "generators/patterns.hpp"

namespace gapwright {
namespace {

// Columns one pass takes: all of them in order, or `remaining` picked at random.
std::span<const std::size_t> chosen_columns(RandomSource& rng, std::size_t remaining,
                                            std::span<const std::size_t> all,
                                            std::vector<std::size_t>& picked) {
  if (remaining >= all.size()) return all;
  picked = reservoir_pick(rng, 0, all.size(), remaining);
  return picked;
}

// No column has a candidate left, so no pass can add a cell. In GM a pass can
// still end the call: when a chosen column draws a NaN sample. If that has a
// real chance, run the passes' draws until it happens, as the full loop would;
// otherwise give up.
Result<void> finish_without_candidates(const std::optional<Distribution>& distribution,
                                       std::size_t target, std::size_t removed,
                                       std::span<const std::size_t> all, RandomSource& rng) {
  const std::size_t remaining = target - removed;
  if (distribution && !all.empty()) {
    double worst = 0.0;
    for (const Gauss& g : *distribution) worst = std::max(worst, nan_chance(g));
    // A column is in a pass's choice with chance min(remaining, cols) / cols.
    const double cols = static_cast<double>(all.size());
    const double per_pass = worst * std::min(static_cast<double>(remaining), cols) / cols;
    if (per_pass >= negligible_chance) {
      std::vector<std::size_t> picked;
      std::vector<double> samples;
      // Ends with probability 1, after 1 / per_pass passes on average.
      for (;;) {
        const auto chosen = chosen_columns(rng, remaining, all, picked);
        get_samples_into(distribution, chosen, rng, samples);
        for (double s : samples) check(!std::isnan(s), "Sample is nan");
      }
    }
  }
  return std::unexpected(CannotRemoveMore{target, removed});
}

Result<void> value_loop(Comparison how, const std::optional<Distribution>& distribution,
                        Matrix& matrix, std::span<const std::size_t> fixed, std::size_t target,
                        RandomSource& rng) {
  if (target == 0) return {};
  std::vector<std::size_t> all(matrix.cols);
  std::iota(all.begin(), all.end(), std::size_t{0});
  // Each removed cell was a candidate (present, not fixed), so this count says
  // exactly when no pass can add anything any more.
  std::size_t candidates = count_free_cells(matrix, fixed);
  std::vector<std::size_t> picked;
  std::vector<double> samples;
  std::vector<std::optional<Cell>> slots;
  CellList cells;
  std::size_t removed = 0;
  while (removed < target) {
    if (candidates == 0) return finish_without_candidates(distribution, target, removed, all, rng);
    const auto chosen = chosen_columns(rng, target - removed, all, picked);
    get_samples_into(distribution, chosen, rng, samples);
    for (double s : samples) check(!std::isnan(s), "Sample is nan");
    choose_cells(matrix, chosen, chosen, samples, fixed, how, slots, cells);
    const std::size_t added = remove(matrix, cells);
    removed += added;
    candidates -= added;
  }
  return {};
}

}  // namespace

Result<void> drop(Mnar& mnar, Matrix& matrix, double missing_rate, const Warn& warn) {
  const RateTarget target =
      cap_rate(missing_rate, mnar.max_missing_per_column, matrix.rows, matrix.cols, warn);
  std::optional<Distribution> distribution;
  if (const auto* gm = std::get_if<mode::GM>(&mnar.mode))
    distribution = get_distribution(matrix, gm->mean, gm->var);
  const std::optional<Comparison> how = comparison_for(mnar.mode);
  const std::size_t shape[] = {matrix.rows, matrix.cols};
  const FixedColumns fixed = fix(shape, mnar.rng, mnar.mode);
  if (is_pattern(mnar.mode)) return pattern_loop(mnar.mode, matrix, fixed, target.count, mnar.rng);
  check(how.has_value(),
        "Cmp function required for this mode: [" + std::string(mode_name(mnar.mode)) + "]");
  return value_loop(*how, distribution, matrix, fixed, target.count, mnar.rng);
}

}  // namespace gapwright
