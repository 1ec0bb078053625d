#include "generators/mar.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "generators/common.hpp"
#include "generators/distributions.hpp"
#include "generators/mar_steps.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

constexpr std::uint64_t max_passes = 500000;

// Columns centred on their own mean, column-major, with their sums of squares.
struct CentredColumns {
  std::size_t rows = 0;
  std::vector<double> values;
  std::vector<double> squares;

  std::span<const double> column(std::size_t c) const {
    return {values.data() + c * rows, rows};
  }
};

CentredColumns centre_columns(const Matrix& data) {
  check(data.rows > 0 && data.cols > 0, "Failed to calculate pearson_correlation: EmptyInput");
  CentredColumns out{data.rows, std::vector<double>(data.rows * data.cols),
                     std::vector<double>(data.cols)};
  const std::size_t n = data.rows;
  par::for_each_index(data.cols, [&](std::size_t c) {
    double* dst = out.values.data() + c * n;
    // Shift by the first value before averaging: a column of one repeated
    // value then centres to exact zeros, which a plain sum / n mean of, say,
    // three times 0.1 does not.
    const double shift = data.at(0, c);
    double sum = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      dst[r] = data.at(r, c) - shift;
      sum += dst[r];
    }
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      dst[r] -= mean;
      squares += dst[r] * dst[r];
    }
    out.squares[c] = squares;
  });
  return out;
}

double coefficient(const CentredColumns& centred, std::size_t a, std::size_t b) {
  const auto x = centred.column(a);
  const auto y = centred.column(b);
  double products = 0.0;
  for (std::size_t r = 0; r < centred.rows; ++r) products += x[r] * y[r];
  const double n = static_cast<double>(centred.rows);
  const double cov = products / n;
  const double sd_a = std::sqrt(centred.squares[a] / n);
  const double sd_b = std::sqrt(centred.squares[b] / n);
  return cov / (sd_a * sd_b);
}

struct Setup {
  std::size_t target_count = 0;
  std::vector<std::size_t> targets;
  std::vector<std::size_t> drivers;
  std::optional<Distribution> distribution;
  Comparison how = Comparison::MAX;
};

// The passes cannot change anything any more: every later pass would also
// choose nothing. Make the draws those passes would make (GM only), with their
// NaN checks, then give up exactly where the full loop would.
Result<void> finish_stuck_passes(const Setup& s, std::uint64_t pass, std::size_t used,
                                 RandomSource& rng) {
  if (s.distribution) {
    std::vector<bool> checked(s.targets.size());
    for (std::size_t i = 0; i < used; ++i)
      checked[i] = can_draw_nan((*s.distribution)[s.targets[i]]);
    for (; pass <= max_passes; ++pass) {
      for (std::size_t i = 0; i < s.targets.size(); ++i) {
        if (checked[i]) {
          check(!std::isnan((*s.distribution)[s.targets[i]].sample(rng)), "Sample is nan");
        } else {
          skip_sample(rng);
        }
      }
    }
  }
  return std::unexpected(IterationLimit{max_passes});
}

Result<void> run_passes(const Setup& s, Matrix& x, RandomSource& rng) {
  const std::size_t n_t = s.targets.size();
  std::vector<double> samples;
  samples.reserve(n_t);
  std::vector<std::optional<Cell>> slots;
  slots.reserve(n_t);
  CellList cells;
  cells.reserve(n_t);
  std::size_t removed = 0;
  std::uint64_t pass = 0;
  while (removed < s.target_count) {
    if (pass > max_passes) return std::unexpected(IterationLimit{max_passes});
    const std::size_t used = std::min(n_t, s.target_count - removed);
    // Every target draws its sample, also the ones resting this pass.
    get_samples_into(s.distribution, s.targets, rng, samples);
    for (std::size_t i = 0; i < used; ++i) check(!std::isnan(samples[i]), "Sample is nan");
    choose_cells(x, std::span(s.targets).first(used), std::span(s.drivers).first(used), samples,
                 {}, s.how, slots, cells);
    removed += remove(x, cells);
    ++pass;
    // Nothing chosen means the first `used` targets have no cell left; the
    // count and so `used` stay as they are, and every later pass would find
    // the same nothing.
    if (cells.empty()) return finish_stuck_passes(s, pass, used, rng);
  }
  return {};
}

}  // namespace

std::vector<double> pearson_correlation(const Matrix& data) {
  const CentredColumns centred = centre_columns(data);
  const std::size_t cols = data.cols;
  std::vector<double> out(cols * cols);
  par::for_each_index(cols, [&](std::size_t a) {
    for (std::size_t b = 0; b < cols; ++b) out[a * cols + b] = coefficient(centred, a, b);
  });
  return out;
}

std::vector<Pair> mar_pairs(const Matrix& data, std::span<const std::size_t> targets,
                            std::span<const std::size_t> candidates) {
  const CentredColumns centred = centre_columns(data);
  return par::map_ordered(targets.size(), [&](std::size_t i) {
    const std::size_t target = targets[i];
    double best = 0.0;
    std::size_t driver = 0;
    for (std::size_t candidate : candidates) {
      const double v = std::abs(coefficient(centred, target, candidate));
      // Strictly greater: the first of equals stays, and NaN never wins.
      if (v > best) {
        best = v;
        driver = candidate;
      }
    }
    return Pair{target, driver};
  });
}

Result<void> drop(Mar& mar, Matrix& matrix, double missing_rate, const Warn& warn) {
  const std::size_t cols = matrix.cols;
  const double k = mar.max_missing_per_column;
  const RateTarget target = cap_rate(missing_rate, k, matrix.rows, cols, warn);
  const std::size_t n_t =
      saturating_index(std::ceil((target.rate * static_cast<double>(cols)) / k));

  std::vector<std::size_t> order(cols);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (cols >= 2) shuffle_tail(mar.rng, order, cols);
  check(n_t <= cols, "mid > len");
  const auto targets = std::span(order).first(n_t);
  const auto candidates = std::span(order).subspan(n_t);
  const std::vector<Pair> pairs = mar_pairs(matrix, targets, candidates);

  Setup s;
  s.target_count = target.count;
  s.targets.assign(targets.begin(), targets.end());
  for (const Pair& p : pairs) s.drivers.push_back(p.driver);
  std::visit(overloaded{
                 [&](const mode::GM& m) {
                   s.distribution = get_distribution(matrix, m.mean, m.var);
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
  return run_passes(s, matrix, mar.rng);
}

}  // namespace gapwright
