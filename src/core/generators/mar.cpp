#include "generators/mar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>

#include "float_bits.hpp"
#include "generators/comparison.hpp"
#include "generators/distributions.hpp"
#include "generators/mar_steps.hpp"
#include "generators/rate_cap.hpp"
#include "generators/value_passes.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

constexpr std::uint64_t max_passes = 500000;

}  // namespace

std::vector<Pair> mar_pairs(const std::vector<double>& c, std::span<const std::size_t> targets,
                            std::span<const std::size_t> candidates) {
  std::vector<Pair> pairs(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    double best = 0.0;
    std::size_t driver = 0;
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      const double v = std::abs(c[i * candidates.size() + j]);
      // Strictly greater: the first of equals stays, and NaN never wins.
      if (v > best) {
        best = v;
        driver = candidates[j];
      }
    }
    pairs[i] = {targets[i], driver};
  }
  return pairs;
}

namespace {

struct Setup {
  std::size_t target_count = 0;
  std::vector<std::size_t> targets;
  std::vector<std::size_t> drivers;
  std::size_t present = 0;  // the targets' present cells
  std::optional<Distribution> distribution;
  Comparison how = Comparison::MAX;
};

// The passes cannot change anything any more: every later pass would also
// choose nothing. Make the draws those passes would make (GM only), then give
// up exactly where the full loop would: at the first pass past the limit.
Result<void> finish_stuck_passes(const Setup& s, std::uint64_t pass, RandomSource& rng) {
  if (s.distribution)
    for (; pass <= max_passes; ++pass)
      for (std::size_t i = 0; i < s.targets.size(); ++i) skip_sample(rng);
  return std::unexpected(IterationLimit{
      max_passes, TargetShortfall{s.targets.size(), s.present, s.target_count}});
}

// Which pair's target drives pair i, when that target is not i's own: its
// values then turn into NaN as that pair takes cells. Only column 0 can be such
// a driver (the fallback), and its own pair is driven by a column that keeps
// its values or by itself.
std::vector<std::size_t> moving_drivers(const Setup& s) {
  const std::size_t n_t = s.targets.size();
  std::vector<std::size_t> driven_by(n_t, Lane::none);
  for (std::size_t i = 0; i < n_t; ++i)
    for (std::size_t j = 0; j < n_t; ++j)
      if (j != i && s.targets[j] == s.drivers[i]) driven_by[i] = j;
  return driven_by;
}

bool any_left(const PassCount& count, std::span<const std::size_t> lanes) {
  return std::any_of(lanes.begin(), lanes.end(), [&](std::size_t i) {
    return count.count(i) < count.lanes()[i].candidates;
  });
}

// MAR's passes, one lane per pair. Every pass draws a sample for every
// target, and the first min(targets, cells still owed) take part, or, when
// none of those has a cell left, as many of the later ones that have. The pass
// limit binds only once passes stop removing cells: a pass that chose
// nothing leaves the count and so the lanes in use as they are, and every
// later pass would find the same nothing. So every pass reaching the top of
// the loop removed something, and a stuck call ends in finish_stuck_passes.
Result<void> count_passes(const Setup& s, PassCount& count, RandomSource& rng) {
  const std::size_t n_t = s.targets.size();
  std::vector<std::size_t> all(n_t);
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::vector<double> samples, spare_samples;
  std::vector<std::size_t> spare;
  samples.reserve(n_t);
  while (count.removed() < s.target_count) {
    const std::size_t owed = s.target_count - count.removed();
    if (count.can_draw_ahead()) {
      // Passes sure to run with every target in use, up to and including
      // the first pass that would choose nothing.
      const std::uint64_t sure =
          std::min<std::uint64_t>(owed / n_t, std::uint64_t{count.most_left()} + 1);
      if (const std::uint64_t n = count.ahead(sure); n > 0) {
        if (!count.take_ahead(n, rng)) return finish_stuck_passes(s, count.passes(), rng);
        continue;
      }
    }
    const std::size_t used = std::min(n_t, owed);
    // Every target draws its sample, also the ones resting this pass.
    get_samples_into(s.distribution, s.targets, rng, samples);
    std::span<const std::size_t> lanes = std::span(all).first(used);
    std::span<const double> lane_samples = samples;
    if (used < n_t && !any_left(count, lanes)) {
      // The first pairs are used up while later ones still have cells: the
      // first `used` of those take their place, each with its own sample.
      spare.clear();
      spare_samples.clear();
      for (std::size_t i = used; i < n_t && spare.size() < used; ++i)
        if (count.count(i) < count.lanes()[i].candidates) {
          spare.push_back(i);
          if (!samples.empty()) spare_samples.push_back(samples[i]);
        }
      lanes = spare;
      lane_samples = spare_samples;
    }
    if (count.take(lanes, lane_samples) == 0) return finish_stuck_passes(s, count.passes(), rng);
  }
  return {};
}

// Each pair reads its target and driver columns from the copy, which keeps
// the values the call started with, and loses cells only in its target.
Result<void> generate(const Setup& s, CallData& data, RandomSource& rng) {
  const std::vector<std::size_t> driven_by = moving_drivers(s);
  const ColumnCopy& copy = data.columns();
  std::vector<Lane> lanes(s.targets.size());
  for (std::size_t i = 0; i < lanes.size(); ++i)
    lanes[i] = {s.targets[i], s.drivers[i], copy.present[s.targets[i]], driven_by[i]};
  return run_value_passes(data, lanes, s.how, s.distribution, s.target_count,
                          [&](PassCount& count) { return count_passes(s, count, rng); });
}

}  // namespace

std::size_t target_columns(double rate, double k, std::size_t cols) {
  const double c = static_cast<double>(cols);
  const double share = rate * c;
  // A K near the largest double lets a rate below its cap overflow the
  // product; dividing first keeps the count at most cols, as the cap
  // promises. Every product that stays finite takes the product first.
  if (std::isinf(share) && std::isfinite(rate)) return saturating_index(std::ceil((rate / k) * c));
  return saturating_index(std::ceil(share / k));
}

std::size_t targets_to_hold(std::span<const std::size_t> order, std::size_t n_t,
                            std::span<const std::size_t> present, std::size_t count) {
  std::size_t held = 0;
  for (std::size_t i = 0; i < n_t; ++i) held += present[order[i]];
  for (; held < count && order.size() - n_t > 1; ++n_t) held += present[order[n_t]];
  return n_t;
}

namespace {

// The columns in the order the targets are taken from: the first `eligible`
// shuffled, then the rest (every column in order when none are listed).
std::vector<std::size_t> column_order(std::size_t cols,
                                      std::optional<std::span<const std::size_t>> may_lose) {
  std::vector<std::size_t> order(cols);
  if (!may_lose) {
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
  }
  std::vector<bool> listed(cols, false);
  for (const std::size_t c : *may_lose) {
    check(c < cols && !listed[c], "columns that may lose cells must be distinct columns");
    listed[c] = true;
  }
  std::copy(may_lose->begin(), may_lose->end(), order.begin());
  std::size_t next = may_lose->size();
  for (std::size_t c = 0; c < cols; ++c)
    if (!listed[c]) order[next++] = c;
  return order;
}

// Each pair with the coefficient its driver won by, into the record.
void record_drivers(CallRecord& record, const std::vector<double>& c,
                    const std::vector<Pair>& pairs, std::span<const std::size_t> candidates) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    double won = quiet_nan;
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      const double v = c[i * candidates.size() + j];
      if (candidates[j] == pairs[i].driver && std::abs(v) > 0.0) won = v;
    }
    record.drivers.push_back({pairs[i].target, pairs[i].driver, won});
  }
}

}  // namespace

Result<void> drop(Mar& mar, CallData& data, double missing_rate, const Warn& warn,
                  CallRecord* record, std::optional<std::span<const std::size_t>> may_lose) {
  const std::size_t cols = data.cols();
  const std::size_t eligible = may_lose ? may_lose->size() : cols;
  const double k = mar.max_missing_per_column;
  const RateTarget target = cap_rate(missing_rate, k, data.rows(), eligible, data.guard(warn));
  if (record) record_target(*record, missing_rate, target);
  const std::size_t n_t = target_columns(target.rate, k, eligible);
  std::vector<std::size_t> order = column_order(cols, may_lose);
  if (eligible >= 2) shuffle_tail(mar.rng, std::span(order).first(eligible), eligible);
  // More targets than columns takes a negative K, whose cap leaves nothing to
  // remove; data without cells has no correlations. Either way no hole is
  // owed, and the data comes back as it is.
  if (n_t > eligible) {
    check(target.count == 0, "mid > len");
    return {};
  }
  if (target.count == 0) return {};
  // The coefficients, the pairs' work and GM's distribution read their
  // columns from a copy with contiguous columns: every column takes part.
  const ColumnCopy& columns = data.columns();
  // Targets only among the eligible columns, and one column left to drive.
  const auto may_target = std::span(order).first(std::min(eligible + 1, cols));
  const std::size_t n_targets = targets_to_hold(may_target, n_t, columns.present, target.count);
  const auto targets = std::span(order).first(n_targets);
  const auto candidates = std::span(order).subspan(n_targets);
  const std::vector<double> c = correlations(columns, targets, candidates);
  const std::vector<Pair> pairs = mar_pairs(c, targets, candidates);
  if (record) record_drivers(*record, c, pairs, candidates);

  Setup s;
  s.target_count = target.count;
  s.targets.assign(targets.begin(), targets.end());
  for (const Pair& p : pairs) s.drivers.push_back(p.driver);
  for (const std::size_t t : s.targets) s.present += columns.present[t];
  std::visit(overloaded{
                 [&](const mode::GM& m) {
                   s.distribution = get_distribution(columns, m.mean, m.var);
                   s.how = Comparison::GM;
                 },
                 [&](const mode::MAX&) { s.how = Comparison::MAX; },
                 [&](const mode::MIN&) { s.how = Comparison::MIN; },
                 [&](const auto&) {
                   throw_internal("a pattern mode reached MAR's value passes");
                 },
             },
             mar.mode);
  return generate(s, data, mar.rng);
}

}  // namespace gapwright
