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

// Per column: the first value (subtracted before averaging, so a column of one
// repeated value centres to exact zeros, which a plain sum / n mean of, say,
// three times 0.1 does not), the mean of what is left, the sum of squares
// around it, and how many cells are missing. A centred value is
// (x - shift) - mean, recomputed where needed rather than stored: always the
// same double.
struct Moments {
  std::vector<double> shift, mean, squares;
  std::vector<std::size_t> missing;
};

// Where a column's cells lie: cell r at at[r * step].
struct ColumnView {
  const double* at;
  std::size_t step;
  double operator[](std::size_t r) const { return at[r * step]; }
};

ColumnView view_of(const ColumnCopy& data, std::size_t col) { return {data.column(col).data(), 1}; }

// Each column's sums run over the rows in row order, one column per task.
Moments column_moments(const ColumnCopy& data, std::size_t rows, std::size_t cols) {
  check(rows > 0 && cols > 0, "Failed to calculate pearson_correlation: EmptyInput");
  Moments m{std::vector<double>(cols), std::vector<double>(cols), std::vector<double>(cols),
            std::vector<std::size_t>(cols)};
  const double n = static_cast<double>(rows);
  par::for_each_index(cols, [&](std::size_t c) {
    const ColumnView v = view_of(data, c);
    const double shift = v[0];
    double sum = 0.0;
    std::size_t missing = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      sum += v[r] - shift;
      missing += std::isnan(v[r]);
    }
    const double mean = sum / n;
    double squares = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
      const double d = (v[r] - shift) - mean;
      squares += d * d;
    }
    m.shift[c] = shift;
    m.mean[c] = mean;
    m.squares[c] = squares;
    m.missing[c] = missing;
  });
  return m;
}

// The Pearson coefficient over the rows where both columns hold a number,
// summed as column_moments and correlations sum over all rows: for two
// columns without a missing cell it is the same double. Fewer than two such
// rows give NaN, as a column of one value does.
double pairwise_coefficient(ColumnView a, ColumnView b, std::size_t rows) {
  const auto both = [&](std::size_t r) { return !std::isnan(a[r]) && !std::isnan(b[r]); };
  std::size_t first = 0;
  while (first < rows && !both(first)) ++first;
  if (first == rows) return quiet_nan;
  const double shift_a = a[first], shift_b = b[first];
  double sum_a = 0.0, sum_b = 0.0;
  std::size_t m = 0;
  for (std::size_t r = first; r < rows; ++r)
    if (both(r)) {
      sum_a += a[r] - shift_a;
      sum_b += b[r] - shift_b;
      ++m;
    }
  if (m < 2) return quiet_nan;
  const double n = static_cast<double>(m);
  const double mean_a = sum_a / n, mean_b = sum_b / n;
  double squares_a = 0.0, squares_b = 0.0, products = 0.0;
  for (std::size_t r = first; r < rows; ++r)
    if (both(r)) {
      const double x = (a[r] - shift_a) - mean_a, y = (b[r] - shift_b) - mean_b;
      squares_a += x * x;
      squares_b += y * y;
      products += x * y;
    }
  return (products / n) / (std::sqrt(squares_a / n) * std::sqrt(squares_b / n));
}

}  // namespace

// Each product sum runs over the rows in order; one task per few columns a,
// streaming the rows once for all their products. A pair where either column
// misses a cell is then taken over the rows both hold.
std::vector<double> correlations(const ColumnCopy& data, std::span<const std::size_t> as,
                                 std::span<const std::size_t> bs) {
  const std::size_t rows = data.rows;
  const Moments m = column_moments(data, rows, data.slot_of.size());
  const std::size_t nb = bs.size();
  const double n = static_cast<double>(rows);
  std::vector<double> out(as.size() * nb);
  constexpr std::size_t group_as = 4;
  std::vector<ColumnView> b_views(nb);
  for (std::size_t j = 0; j < nb; ++j) b_views[j] = view_of(data, bs[j]);
  par::for_each_index((as.size() + group_as - 1) / group_as, [&](std::size_t g) {
    const std::size_t a0 = g * group_as, a1 = std::min(as.size(), a0 + group_as);
    std::vector<double> sums((a1 - a0) * nb), centred_b(nb);
    ColumnView a_views[group_as];
    for (std::size_t i = a0; i < a1; ++i) a_views[i - a0] = view_of(data, as[i]);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < nb; ++j) {
        const std::size_t b = bs[j];
        centred_b[j] = (b_views[j][r] - m.shift[b]) - m.mean[b];
      }
      for (std::size_t i = a0; i < a1; ++i) {
        const std::size_t a = as[i];
        const double x = (a_views[i - a0][r] - m.shift[a]) - m.mean[a];
        double* s = sums.data() + (i - a0) * nb;
        for (std::size_t j = 0; j < nb; ++j) s[j] += x * centred_b[j];
      }
    }
    for (std::size_t i = a0; i < a1; ++i)
      for (std::size_t j = 0; j < nb; ++j) {
        const std::size_t a = as[i], b = bs[j];
        const double cov = sums[(i - a0) * nb + j] / n;
        const double sd_a = std::sqrt(m.squares[a] / n);
        const double sd_b = std::sqrt(m.squares[b] / n);
        out[i * nb + j] = cov / (sd_a * sd_b);
      }
  });
  std::vector<std::size_t> partial;
  for (std::size_t i = 0; i < as.size(); ++i)
    for (std::size_t j = 0; j < nb; ++j)
      if (m.missing[as[i]] > 0 || m.missing[bs[j]] > 0) partial.push_back(i * nb + j);
  par::for_each_index(partial.size(), [&](std::size_t k) {
    const std::size_t i = partial[k] / nb, j = partial[k] % nb;
    out[partial[k]] = pairwise_coefficient(view_of(data, as[i]), b_views[j], rows);
  });
  return out;
}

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
