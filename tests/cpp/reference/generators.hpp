#pragma once
// The generators as plain loops: every value pass scans every chosen column
// with choose_cell_scan, every block is checked cell by cell, every blob
// collision walks the border cell by cell, and every pass writes its listed
// holes before the next starts. generators/mar.cpp, generators/mnar.cpp and
// generators/patterns.cpp must give the same holes, the same random stream
// and the same outcome; they only get there faster.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "errors.hpp"
#include "generators/patterns/blobs.hpp"
#include "generators/patterns/blocks.hpp"
#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "generators/distributions.hpp"
#include "generators/mar.hpp"
#include "generators/mar_steps.hpp"
#include "generators/mnar.hpp"
#include "generators/patterns/patterns.hpp"
#include "generators/rate_cap.hpp"
#include "matrix.hpp"
#include "reference/blobs.hpp"
#include "reference/blocks.hpp"
#include "reference/column_choice.hpp"
#include "reference/distributions.hpp"
#include "reference/reservoir_pick.hpp"

namespace gw_ref {

using namespace gapwright;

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

// Pearson coefficient of columns a and b over the rows where both hold a
// number: each column shifted by its value in the first such row, means of
// the shifted values, then sums of squares and products around them, all in
// row order and with population divisors. Fewer than two rows give NaN.
inline double plain_correlation(const Matrix& x, std::size_t a, std::size_t b) {
  std::vector<double> va, vb;
  for (std::size_t r = 0; r < x.rows(); ++r)
    if (!std::isnan(x.at(r, a)) && !std::isnan(x.at(r, b))) {
      va.push_back(x.at(r, a));
      vb.push_back(x.at(r, b));
    }
  if (va.size() < 2) return std::numeric_limits<double>::quiet_NaN();
  const double n = static_cast<double>(va.size());
  double sa = 0.0, sb = 0.0;
  for (std::size_t i = 0; i < va.size(); ++i) {
    sa += va[i] - va[0];
    sb += vb[i] - vb[0];
  }
  const double ma = sa / n, mb = sb / n;
  double qa = 0.0, qb = 0.0, ab = 0.0;
  for (std::size_t i = 0; i < va.size(); ++i) {
    const double da = (va[i] - va[0]) - ma, db = (vb[i] - vb[0]) - mb;
    qa += da * da;
    qb += db * db;
    ab += da * db;
  }
  return (ab / n) / (std::sqrt(qa / n) * std::sqrt(qb / n));
}

// The rate capped at K - K / cols (with the warning when it is lowered), and
// the count of holes it owes: T = ceil(rate * cells).
struct PlainTarget {
  double rate;
  std::size_t count;
};
inline PlainTarget plain_target(double missing_rate, double k, std::size_t rows, std::size_t cols,
                                const Warn& warn) {
  const double max_rate = k - k / static_cast<double>(cols);
  double rate = missing_rate;
  if (rate > max_rate) {
    if (warn) warn(RateCapped{max_rate});
    rate = max_rate;
  }
  return {rate, saturating_index(std::ceil(rate * static_cast<double>(rows * cols)))};
}

// Every target's driver: the first candidate of largest absolute correlation,
// column 0 when none has a non-zero one.
inline std::vector<std::size_t> plain_drivers(const Matrix& x, std::span<const std::size_t> targets,
                                              std::span<const std::size_t> candidates) {
  std::vector<std::size_t> drivers;
  for (const std::size_t t : targets) {
    double best = 0.0;
    std::size_t driver = 0;
    for (const std::size_t c : candidates) {
      const double v = std::abs(plain_correlation(x, t, c));
      if (v > best) {
        best = v;
        driver = c;
      }
    }
    drivers.push_back(driver);
  }
  return drivers;
}

inline Result<void> mar_drop(Mar& mar, Matrix& x, double missing_rate, const Warn& warn) {
  const Matrix start = x;
  const std::size_t rows = x.rows(), cols = x.cols();
  const double k = mar.max_missing_per_column;
  const auto [rate, target_count] = plain_target(missing_rate, k, rows, cols, warn);
  const double share = rate * static_cast<double>(cols);
  std::size_t n_t = saturating_index(std::ceil(
      std::isinf(share) && std::isfinite(rate) ? (rate / k) * static_cast<double>(cols)
                                               : share / k));
  std::vector<std::size_t> order(cols);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (cols >= 2) shuffle_tail(mar.rng, order, cols);
  if (n_t > cols) {
    check(target_count == 0, "mid > len");
    return {};
  }
  if (rows == 0 || cols == 0) return {};
  std::optional<Distribution> distribution;
  Comparison how = Comparison::MAX;
  if (const auto* gm = std::get_if<mode::GM>(&mar.mode)) {
    distribution = plain_distribution(x, gm->mean, gm->var);
    how = Comparison::GM;
  } else if (std::holds_alternative<mode::MIN>(mar.mode)) {
    how = Comparison::MIN;
  } else {
    check(std::holds_alternative<mode::MAX>(mar.mode), "value mode expected");
  }
  if (target_count == 0) return {};
  const auto present_in = [&](std::size_t col) {
    std::size_t n = 0;
    for (std::size_t r = 0; r < rows; ++r) n += !std::isnan(x.at(r, col));
    return n;
  };
  // More targets while they hold too few present cells and more than one
  // column is left to drive.
  std::size_t held = 0;
  for (std::size_t i = 0; i < n_t; ++i) held += present_in(order[i]);
  while (held < target_count && cols - n_t > 1) held += present_in(order[n_t++]);
  const auto targets = std::span(order).first(n_t);
  const std::vector<std::size_t> drivers = plain_drivers(x, targets, std::span(order).subspan(n_t));
  std::vector<double> samples;
  std::size_t removed = 0;
  std::uint64_t pass = 0;
  bool last_removed = true;
  while (removed < target_count) {
    if (pass > max_passes && !last_removed) return std::unexpected(IterationLimit{max_passes});
    const std::size_t used = std::min(n_t, target_count - removed);
    samples = get_samples(distribution, targets, mar.rng);
    std::vector<std::size_t> pairs(used);
    std::iota(pairs.begin(), pairs.end(), std::size_t{0});
    if (std::none_of(pairs.begin(), pairs.end(), [&](std::size_t i) { return present_in(targets[i]) > 0; })) {
      pairs.clear();
      for (std::size_t i = 0; i < n_t && pairs.size() < used; ++i)
        if (present_in(targets[i]) > 0) pairs.push_back(i);
    }
    CellList cells;
    for (const std::size_t i : pairs)
      if (auto cell = choose_driven_cell(x, start, targets[i], drivers[i], how, samples[i]))
        cells.push_back(*cell);
    removed += remove(x, cells);
    ++pass;
    last_removed = !cells.empty();
    if (cells.empty()) {
      // Stuck: every later pass chooses nothing too; they only draw (GM)
      // until the limit ends the call.
      for (; distribution && pass <= max_passes; ++pass)
        get_samples(distribution, targets, mar.rng);
      return std::unexpected(IterationLimit{max_passes, TargetShortfall{n_t, held, target_count}});
    }
  }
  return {};
}

// Cells that hold a value and are not their row's fixed cell (fixed may be
// empty: nothing fixed).
inline std::size_t free_cells(const Matrix& x, std::span<const std::size_t> fixed) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < x.rows(); ++r)
    for (std::size_t c = 0; c < x.cols(); ++c)
      n += !std::isnan(x.at(r, c)) && (fixed.empty() || fixed[r] != c);
  return n;
}

// Block and blob passes with every check cell by cell and every hole listed.
inline std::size_t count_missing(const Matrix& x) {
  return static_cast<std::size_t>(
      std::count_if(x.cells().begin(), x.cells().end(), [](double v) { return std::isnan(v); }));
}

inline Result<void> pattern_loop(const Mode& mode, Matrix& x, std::span<const std::size_t> fixed,
                                 std::size_t target, RandomSource& rng, const Warn& warn) {
  const std::size_t missing_before = count_missing(x);
  std::size_t removed = 0;
  while (removed < target) {
    const std::size_t remaining = target - removed;
    CellList cells;
    if (const auto* block = std::get_if<mode::BLOCK>(&mode)) {
      if (free_cells(x, fixed) == 0)
        return std::unexpected(CannotRemoveMore{target, removed});
      BlockLimits limits = block_limits(*block, x.rows(), x.cols());
      for (;;) {
        const Block b = draw_block(rng, x.rows(), x.cols(), limits);
        if (b.width * b.height > remaining) continue;
        if (block_conflicts(x, fixed, b)) {
          limits = {limits.width > 0 ? limits.width - 1 : 0,
                    limits.height > 0 ? limits.height - 1 : 0};
          continue;
        }
        for (std::size_t k = 0; k < b.width * b.height; ++k)
          cells.push_back({b.row0 + k / b.width, b.col0 + k % b.width});
        break;
      }
    } else if (const auto* blob = std::get_if<mode::BLOB>(&mode)) {
      if (blob->count == 0) return std::unexpected(CannotRemoveMore{target, removed});
      const std::vector<BlobPlan> plans = plan_blobs(rng, blob->count, x.rows(), x.cols(), remaining);
      for (const BlobPlan& plan : plans) {
        const auto grown = grow_blob(x, fixed, plan);
        if (!grown) return std::unexpected(CannotRemoveMore{target, removed});
        cells.insert(cells.end(), grown->begin(), grown->end());
      }
    } else {
      return std::unexpected(InvalidPattern{mode});
    }
    removed += remove(x, cells);
  }
  const std::size_t placed = count_missing(x) - missing_before;
  if (std::holds_alternative<mode::BLOB>(mode) && placed < target && warn)
    warn(BlobShortfall{placed, target});
  return {};
}

inline Result<void> mnar_drop(Mnar& mnar, Matrix& x, double missing_rate, const Warn& warn) {
  const PlainTarget target =
      plain_target(missing_rate, mnar.max_missing_per_column, x.rows(), x.cols(), warn);
  std::optional<Distribution> distribution;
  if (const auto* gm = std::get_if<mode::GM>(&mnar.mode))
    distribution = plain_distribution(x, gm->mean, gm->var);
  if (x.cols() == 0) return {};
  const std::size_t shape[] = {x.rows(), x.cols()};
  const FixedColumns fixed = fix(shape, mnar.rng, mnar.mode);
  if (is_pattern(mnar.mode))
    return gw_ref::pattern_loop(mnar.mode, x, fixed, target.count, mnar.rng, warn);
  const Comparison how = *comparison_for(mnar.mode);
  std::vector<std::size_t> all(x.cols());
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::size_t removed = 0;
  std::size_t candidates = free_cells(x, fixed);
  while (removed < target.count) {
    const std::size_t remaining = target.count - removed;
    // Nothing can be added any more.
    if (candidates == 0) return std::unexpected(CannotRemoveMore{target.count, removed});
    const std::vector<std::size_t> chosen =
        remaining < x.cols() ? reservoir_pick(mnar.rng, 0, x.cols(), remaining) : all;
    const std::vector<double> samples = get_samples(distribution, chosen, mnar.rng);
    const CellList cells = scan_pass(x, chosen, chosen, samples, fixed, how);
    removed += remove(x, cells);
    candidates -= cells.size();
  }
  return {};
}

}  // namespace gw_ref
