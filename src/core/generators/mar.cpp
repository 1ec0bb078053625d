#include "generators/mar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <numeric>
#include <string>

#include "generators/column_choice.hpp"
#include "generators/common.hpp"
#include "generators/distributions.hpp"
#include "generators/mar_steps.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

constexpr std::uint64_t max_passes = 500000;

// Per column: the first value (subtracted before averaging, so a column of one
// repeated value centres to exact zeros, which a plain sum / n mean of, say,
// three times 0.1 does not), the mean of what is left, and the sum of squares
// around it. A centred value is (x - shift) - mean, recomputed where needed
// rather than stored: always the same double.
struct Moments {
  std::vector<double> shift, mean, squares;
};

// Where a column's cells lie: cell r at at[r * step].
struct ColumnView {
  const double* at;
  std::size_t step;
};

ColumnView view_of(const Matrix& data, std::size_t col) {
  return {data.cells().data() + col, data.cols()};
}
ColumnView view_of(const ColumnCopy& data, std::size_t col) { return {data.column(col).data(), 1}; }

// Each column's sums run over the rows in row order, one column per task;
// from contiguous copies a task reads only its own column.
template <class Data>
Moments column_moments(const Data& data, std::size_t rows, std::size_t cols) {
  check(rows > 0 && cols > 0, "Failed to calculate pearson_correlation: EmptyInput");
  Moments m{std::vector<double>(cols), std::vector<double>(cols), std::vector<double>(cols)};
  const double n = static_cast<double>(rows);
  par::for_each_index(cols, [&](std::size_t c) {
    const ColumnView v = view_of(data, c);
    const double shift = v.at[0];
    double sum = 0.0;
    for (std::size_t r = 0; r < rows; ++r) sum += v.at[r * v.step] - shift;
    const double mean = sum / n;
    double squares = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
      const double d = (v.at[r * v.step] - shift) - mean;
      squares += d * d;
    }
    m.shift[c] = shift;
    m.mean[c] = mean;
    m.squares[c] = squares;
  });
  return m;
}

// Pearson coefficient of every listed column a with every listed column b,
// a-major. Each product sum runs over the rows in order; one task per few
// columns a, streaming the rows once for all their products.
template <class Data>
std::vector<double> coefficients(const Data& data, std::size_t rows, std::size_t cols,
                                 std::span<const std::size_t> as, std::span<const std::size_t> bs) {
  const Moments m = column_moments(data, rows, cols);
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
        centred_b[j] = (b_views[j].at[r * b_views[j].step] - m.shift[b]) - m.mean[b];
      }
      for (std::size_t i = a0; i < a1; ++i) {
        const std::size_t a = as[i];
        const ColumnView& va = a_views[i - a0];
        const double x = (va.at[r * va.step] - m.shift[a]) - m.mean[a];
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
  return out;
}

// Each target's driver: the candidate of the largest absolute coefficient.
std::vector<Pair> pairs_from(const std::vector<double>& c, std::span<const std::size_t> targets,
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

struct Setup {
  std::size_t target_count = 0;
  std::vector<std::size_t> targets;
  std::vector<std::size_t> drivers;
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
  return std::unexpected(IterationLimit{max_passes});
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

// Which pair's target drives pair i, when that target is not i's own: its
// values then turn into NaN as that pair takes cells. Only column 0 can be such
// a driver (the fallback), and its own pair is driven by a column that keeps
// its values or by itself.
std::vector<std::size_t> moving_drivers(const Setup& s) {
  const std::size_t n_t = s.targets.size();
  std::vector<std::size_t> driven_by(n_t, none);
  for (std::size_t i = 0; i < n_t; ++i)
    for (std::size_t j = 0; j < n_t; ++j)
      if (j != i && s.targets[j] == s.drivers[i]) driven_by[i] = j;
  for (std::size_t i = 0; i < n_t; ++i)
    check(driven_by[i] == none || driven_by[driven_by[i]] == none, "a driver of a moving driver");
  return driven_by;
}

// What the passes ask of every pair: how many cells its target gives up, the
// sample of each of those choices (GM) and, where a moving driver is involved,
// the pass of each.
struct PairDemand {
  std::vector<std::size_t> count;
  std::vector<std::vector<double>> samples;
  std::vector<std::vector<std::uint64_t>> passes;
};

// Draws made at once by the bulk path: a few hundred kilobytes.
constexpr std::size_t bulk_draws = std::size_t{1} << 15;

// The passes themselves, with all their draws, but only counting: a pair
// gives a cell in a pass exactly when its target still has one present,
// whichever cell that is.
Result<void> run_passes(const Setup& s, std::span<const std::size_t> present,
                        std::span<const bool> record_pass, PairDemand& d, RandomSource& rng) {
  const std::size_t n_t = s.targets.size();
  std::vector<double> samples;
  samples.reserve(n_t);
  std::size_t removed = 0;
  std::uint64_t pass = 0;
  // Passes that are sure to run with every target in use are whole cycles of
  // draws over the targets: drawn many at a time.
  std::vector<Gauss> cycle;
  if (s.distribution)
    for (const std::size_t t : s.targets) cycle.push_back((*s.distribution)[t]);
  const bool in_bulk = n_t > 0 && s.distribution.has_value();
  std::vector<double> bulk;
  std::vector<bool> keeps_sample(n_t, false);
  for (std::size_t i = 0; i < cycle.size(); ++i) keeps_sample[i] = !draws_only_mean(cycle[i]);
  // One pass over the first n targets: each with a cell left gives one up.
  const auto take_pass = [&](std::size_t n, auto&& sample_of) {
    std::size_t added = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (d.count[i] == present[i]) continue;
      ++d.count[i];
      if (keeps_sample[i]) d.samples[i].push_back(sample_of(i));
      if (record_pass[i]) d.passes[i].push_back(pass);
      ++added;
    }
    removed += added;
    ++pass;
    return added;
  };
  // The pass limit binds only once passes stop removing cells: a pass that
  // chose nothing leaves the count and so `used` as they are, and every later
  // pass would find the same nothing. So every pass reaching the top of this
  // loop removed something, and a stuck call ends in finish_stuck_passes.
  while (removed < s.target_count) {
    if (in_bulk) {
      // Up to and including the first pass that would choose nothing.
      std::size_t left = 0;
      for (std::size_t i = 0; i < n_t; ++i) left = std::max(left, present[i] - d.count[i]);
      const std::uint64_t sure = std::min<std::uint64_t>(
          {(s.target_count - removed) / n_t, std::uint64_t{left} + 1,
           std::max<std::size_t>(bulk_draws / n_t, 1)});
      if (sure >= 2) {
        bulk.resize(static_cast<std::size_t>(sure) * n_t);
        sample_cycle(cycle, rng, bulk);
        for (std::uint64_t p = 0; p < sure; ++p)
          if (take_pass(n_t, [&](std::size_t i) { return bulk[p * n_t + i]; }) == 0)
            return finish_stuck_passes(s, pass, rng);
        continue;
      }
    }
    const std::size_t used = std::min(n_t, s.target_count - removed);
    // Every target draws its sample, also the ones resting this pass.
    get_samples_into(s.distribution, s.targets, rng, samples);
    if (take_pass(used, [&](std::size_t i) { return samples[i]; }) == 0)
      return finish_stuck_passes(s, pass, rng);
  }
  return {};
}

// Each pair's cells, pairs in parallel. A pair reads its target and driver
// columns from the copy, which keeps the values the call started with, and
// marks holes only in its target. Pairs driven by another target see
// that target's removals pass by pass through the recorded passes, so that
// target's pair goes first and keeps its rows in order.
template <class Index>
void make_holes(Matrix& x, const ColumnCopy& copy, const Setup& s,
                std::span<const std::size_t> driven_by, const PairDemand& d) {
  const std::size_t n_t = s.targets.size();
  std::vector<bool> leads(n_t);
  for (std::size_t i = 0; i < n_t; ++i)
    if (driven_by[i] != none) leads[driven_by[i]] = true;
  std::vector<std::size_t> steady, moving;
  for (std::size_t i = 0; i < n_t; ++i)
    if (d.count[i] > 0) (driven_by[i] == none ? steady : moving).push_back(i);
  std::vector<std::vector<Index>> kept(n_t);
  auto job_of = [&](std::size_t i) {
    ColumnJob<Index> job;
    job.present_col = s.targets[i];
    job.value_col = s.drivers[i];
    job.present_cells = copy.column(s.targets[i]);
    job.value_cells = copy.column(s.drivers[i]);
    job.count = d.count[i];
    if (s.distribution) {
      const Gauss& g = (*s.distribution)[s.targets[i]];
      job.samples = draws_only_mean(g) ? std::span<const double>(&g.mean, 1)
                                       : std::span<const double>(d.samples[i]);
    }
    job.passes = d.passes[i];
    return job;
  };
  // A worker's scratch is a few dozen bytes per row; together no more than
  // about one more copy of the data.
  const std::size_t width = job_width(x, x.cols() * sizeof(double) / 32);
  std::vector<ChoiceScratch<Index>> scratch(
      bounded_workers(std::max(steady.size(), moving.size()), width));
  ColumnHoles holes(x.rows(), x.cols());
  for_each_bounded(steady.size(), width, [&](std::size_t k, std::size_t worker) {
    const std::size_t i = steady[k];
    std::vector<Index> rows = choose_rows(x, job_of(i), {}, s.how, leads[i], &scratch[worker]);
    holes.add<Index>(s.targets[i], rows);
    if (leads[i]) kept[i] = std::move(rows);
  });
  for_each_bounded(moving.size(), width, [&](std::size_t k, std::size_t worker) {
    const std::size_t i = moving[k], j = driven_by[i];
    ColumnJob<Index> job = job_of(i);
    job.lost_rows = kept[j];
    job.lost_passes = d.passes[j];
    holes.add<Index>(s.targets[i], choose_rows(x, job, {}, s.how, false, &scratch[worker]));
  });
  holes.write(x);
}

Result<void> generate(const Setup& s, Matrix& x, const ColumnCopy& copy, RandomSource& rng) {
  const std::size_t n_t = s.targets.size();
  std::vector<std::size_t> present(n_t);
  for (std::size_t i = 0; i < n_t; ++i) present[i] = copy.present[s.targets[i]];
  const std::vector<std::size_t> driven_by = moving_drivers(s);
  std::unique_ptr<bool[]> record_pass(new bool[n_t]());
  for (std::size_t i = 0; i < n_t; ++i)
    if (driven_by[i] != none) record_pass[i] = record_pass[driven_by[i]] = true;
  PairDemand d{std::vector<std::size_t>(n_t), std::vector<std::vector<double>>(n_t),
               std::vector<std::vector<std::uint64_t>>(n_t)};
  const std::size_t share = s.target_count / std::max<std::size_t>(n_t, 1) + 1;
  for (std::size_t i = 0; i < n_t; ++i) {
    const std::size_t expected = std::min(present[i], share);
    if (s.distribution && !draws_only_mean((*s.distribution)[s.targets[i]]))
      d.samples[i].reserve(expected);
    if (record_pass[i]) d.passes[i].reserve(expected);
  }
  // A stuck call still leaves the holes of its passes, as a pass-by-pass run would.
  const Result<void> outcome =
      run_passes(s, present, std::span<const bool>(record_pass.get(), n_t), d, rng);
  if (x.rows() < std::numeric_limits<std::uint32_t>::max()) {
    make_holes<std::uint32_t>(x, copy, s, driven_by, d);
  } else {
    make_holes<std::uint64_t>(x, copy, s, driven_by, d);
  }
  return outcome;
}

}  // namespace

std::vector<double> correlations(const Matrix& data, std::span<const std::size_t> as,
                                 std::span<const std::size_t> bs) {
  return coefficients(data, data.rows(), data.cols(), as, bs);
}

std::vector<Pair> mar_pairs(const Matrix& data, std::span<const std::size_t> targets,
                            std::span<const std::size_t> candidates) {
  return pairs_from(correlations(data, targets, candidates), targets, candidates);
}

Result<void> drop(Mar& mar, Matrix& matrix, double missing_rate, const Warn& warn) {
  const std::size_t cols = matrix.cols();
  const double k = mar.max_missing_per_column;
  const RateTarget target = cap_rate(missing_rate, k, matrix.rows(), cols, warn);
  const std::size_t n_t =
      saturating_index(std::ceil((target.rate * static_cast<double>(cols)) / k));

  std::vector<std::size_t> order(cols);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (cols >= 2) shuffle_tail(mar.rng, order, cols);
  // More targets than columns takes a negative K, whose cap leaves nothing to
  // remove; data without cells has no correlations. Either way no hole is
  // owed, and the data comes back as it is.
  if (n_t > cols) {
    check(target.count == 0, "mid > len");
    return {};
  }
  if (matrix.rows() == 0 || cols == 0) return {};
  const auto targets = std::span(order).first(n_t);
  const auto candidates = std::span(order).subspan(n_t);
  // The coefficients, the pairs' work and GM's distribution read their
  // columns from a copy with contiguous columns: every column takes part.
  ColumnCopy columns;
  const bool gm = std::holds_alternative<mode::GM>(mar.mode);
  if (gm || target.count > 0) columns = copy_all_columns(matrix);
  const std::vector<Pair> pairs =
      columns.slot_of.empty()
          ? mar_pairs(matrix, targets, candidates)
          : pairs_from(coefficients(columns, matrix.rows(), matrix.cols(), targets, candidates),
                       targets, candidates);

  Setup s;
  s.target_count = target.count;
  s.targets.assign(targets.begin(), targets.end());
  for (const Pair& p : pairs) s.drivers.push_back(p.driver);
  std::visit(overloaded{
                 [&](const mode::GM& m) {
                   s.distribution = get_distribution(columns, m.mean, m.var);
                   s.how = Comparison::GM;
                 },
                 [&](const mode::MAX&) { s.how = Comparison::MAX; },
                 [&](const mode::MIN&) { s.how = Comparison::MIN; },
                 [&](const auto&) {
                   fail("Mode " + std::string(mode_name(mar.mode)) + " not supported for MAR yet.");
                 },
             },
             mar.mode);
  if (s.target_count == 0) return {};
  return generate(s, matrix, columns, mar.rng);
}

}  // namespace gapwright
