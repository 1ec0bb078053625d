#include "generators/mnar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numeric>
#include <string>

#include "generators/column_choice.hpp"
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
  reservoir_pick_into(rng, 0, all.size(), remaining, picked);
  return picked;
}

// What the passes ask of every column: how many cells it gives up and, in
// GM, the sample of each of those choices.
struct ColumnDemand {
  std::vector<std::size_t> count;
  // GM only; none kept for a column whose draws are all its Gauss's mean.
  std::vector<std::vector<double>> samples;
};

// Draws made at once by the bulk path: a few hundred kilobytes.
constexpr std::size_t bulk_draws = std::size_t{1} << 15;

// The passes themselves, with their draws, but only counting: a chosen column
// gives a cell exactly when it still has a candidate, whichever cell that is.
Result<void> run_passes(const std::optional<Distribution>& distribution, std::size_t target,
                        std::span<const std::size_t> free, ColumnDemand& demand,
                        RandomSource& rng) {
  const std::size_t cols = free.size();
  std::vector<std::size_t> all(cols);
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::size_t candidates = std::accumulate(free.begin(), free.end(), std::size_t{0});
  std::vector<std::size_t> picked;
  picked.reserve(cols);
  std::vector<double> samples;
  samples.reserve(cols);
  std::size_t removed = 0;
  // While a pass is sure to choose every column and to find a candidate, the
  // passes are whole cycles of draws over the columns: drawn many at a time.
  const bool in_bulk = distribution && cols > 0;
  std::vector<double> bulk;
  while (removed < target) {
    // No column has a candidate left, so no pass can add a cell.
    if (candidates == 0) return std::unexpected(CannotRemoveMore{target, removed});
    const std::size_t sure = std::min(target - removed, candidates) / std::max<std::size_t>(cols, 1);
    if (in_bulk && sure >= 2) {
      const std::size_t passes = std::min(sure, std::max<std::size_t>(bulk_draws / cols, 1));
      bulk.resize(passes * cols);
      sample_cycle(*distribution, rng, bulk);
      for (std::size_t p = 0; p < passes; ++p) {
        std::size_t added = 0;
        for (std::size_t c = 0; c < cols; ++c) {
          if (demand.count[c] == free[c]) continue;
          ++demand.count[c];
          if (!draws_only_mean((*distribution)[c])) demand.samples[c].push_back(bulk[p * cols + c]);
          ++added;
        }
        removed += added;
        candidates -= added;
      }
      continue;
    }
    const auto chosen = chosen_columns(rng, target - removed, all, picked);
    get_samples_into(distribution, chosen, rng, samples);
    std::size_t added = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const std::size_t c = chosen[i];
      if (demand.count[c] == free[c]) continue;
      ++demand.count[c];
      if (distribution && !draws_only_mean((*distribution)[c]))
        demand.samples[c].push_back(samples[i]);
      ++added;
    }
    removed += added;
    candidates -= added;
  }
  return {};
}

// Each column's cells, all columns in parallel; a column's task reads only
// the copy and marks only its own column's holes.
template <class Index>
void make_holes(Matrix& matrix, const ColumnCopy& copy, Comparison how,
                const std::optional<Distribution>& distribution, const ColumnDemand& demand) {
  std::vector<std::size_t> columns;
  for (std::size_t c = 0; c < matrix.cols(); ++c)
    if (demand.count[c] > 0) columns.push_back(c);
  // A worker's scratch is a few dozen bytes per row (sorted values, rows and
  // the buffers to sort them); together no more than about one more copy of
  // the data.
  const std::size_t width = job_width(matrix, matrix.cols() * sizeof(double) / 32);
  std::vector<ChoiceScratch<Index>> scratch(bounded_workers(columns.size(), width));
  ColumnHoles holes(matrix.rows(), matrix.cols());
  for_each_bounded(columns.size(), width, [&](std::size_t i, std::size_t worker) {
    const std::size_t c = columns[i];
    ColumnJob<Index> job;
    job.present_col = job.value_col = c;
    job.present_cells = job.value_cells = copy.column(c);
    job.count = demand.count[c];
    if (distribution) {
      const Gauss& g = (*distribution)[c];
      job.samples = draws_only_mean(g) ? std::span<const double>(&g.mean, 1)
                                       : std::span<const double>(demand.samples[c]);
    }
    const std::vector<Index> rows = choose_rows(matrix, job, {}, how, false, &scratch[worker]);
    holes.add<Index>(c, rows);
  });
  holes.write(matrix);
}

Result<void> value_loop(Comparison how, const std::optional<Distribution>& distribution,
                        Matrix& matrix, ColumnCopy& copy, std::span<const std::size_t> fixed,
                        std::size_t target, RandomSource& rng) {
  if (target == 0) return {};
  // From here on the copy serves only to find candidates: a fixed cell reads
  // as missing there, so the columns' tasks need not look at the fixed
  // columns. Free cells: those holding a value, less the fixed ones.
  std::vector<std::size_t> free = copy.present;
  for (std::size_t r = 0; r < matrix.rows(); ++r) {
    double& cell = copy.data.at(copy.slot_of[fixed[r]], r);
    if (std::isnan(cell)) continue;
    cell = quiet_nan;
    --free[fixed[r]];
  }
  ColumnDemand demand{std::vector<std::size_t>(matrix.cols()), {}};
  if (distribution) {
    demand.samples.resize(matrix.cols());
    const std::size_t share = target / std::max<std::size_t>(matrix.cols(), 1) + 1;
    for (std::size_t c = 0; c < matrix.cols(); ++c)
      if (!draws_only_mean((*distribution)[c])) demand.samples[c].reserve(std::min(free[c], share));
  }
  // A call that runs out of candidates still leaves the holes of its passes,
  // as a pass-by-pass run would.
  const Result<void> outcome = run_passes(distribution, target, free, demand, rng);
  if (matrix.rows() < std::numeric_limits<std::uint32_t>::max()) {
    make_holes<std::uint32_t>(matrix, copy, how, distribution, demand);
  } else {
    make_holes<std::uint64_t>(matrix, copy, how, distribution, demand);
  }
  return outcome;
}

}  // namespace

Result<void> drop(Mnar& mnar, Matrix& matrix, double missing_rate, const Warn& warn) {
  const RateTarget target =
      cap_rate(missing_rate, mnar.max_missing_per_column, matrix.rows(), matrix.cols(), warn);
  const auto* gm = std::get_if<mode::GM>(&mnar.mode);
  // The value modes work column by column: one copy with contiguous columns
  // serves the distribution and the choices.
  ColumnCopy columns;
  if (gm || (!is_pattern(mnar.mode) && target.count > 0)) columns = copy_all_columns(matrix);
  std::optional<Distribution> distribution;
  if (gm) distribution = get_distribution(columns, gm->mean, gm->var);
  const std::optional<Comparison> how = comparison_for(mnar.mode);
  // Without columns there is nothing to fix or remove (and no column to draw
  // a fixed one from): the data comes back as it is.
  if (matrix.cols() == 0) return {};
  const std::size_t shape[] = {matrix.rows(), matrix.cols()};
  const FixedColumns fixed = fix(shape, mnar.rng, mnar.mode);
  if (is_pattern(mnar.mode))
    return pattern_loop(mnar.mode, matrix, fixed, target.count, mnar.rng, warn);
  check(how.has_value(),
        "Cmp function required for this mode: [" + std::string(mode_name(mnar.mode)) + "]");
  return value_loop(*how, distribution, matrix, columns, fixed, target.count, mnar.rng);
}

}  // namespace gapwright
