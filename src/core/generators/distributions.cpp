#include "generators/distributions.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

#include "errors.hpp"
#include "float_bits.hpp"
#include "fan_out.hpp"
#include "kernels/rank_select.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

void check_index(std::size_t index, std::size_t length) {
  if (index >= length) [[unlikely]]
    throw_internal("index out of range: the len is " + std::to_string(length) +
                   " but the index is " + std::to_string(index));
}

}  // namespace

bool draws_only_mean(const Gauss& g) {
  // Without a spread the draw is mean + (+-0), which is the mean itself unless
  // the mean is a zero (the sign of the sum then depends on z) or NaN (which
  // comes back quieted).
  return g.std_dev == 0.0 && g.mean != 0.0 && !std::isnan(g.mean);
}

double Gauss::sample(RandomSource& rng) const {
  // The words are used all the same.
  if (draws_only_mean(*this)) {
    skip_sample(rng);
    return mean;
  }
  double u1 = unit_f64(rng);
  while (redrawn(u1)) u1 = unit_f64(rng);
  const double u2 = unit_f64(rng);
  return gauss_value(*this, u1, u2);
}

namespace {

// n draws in a row, their words read ahead in parallel: the first draw whose
// u1 is redrawn (n without one) is returned, and each task hands the draws
// before it to draw(begin, end, words), words holding draw begin's four words
// and those of the draws after it. The source is left as it is.
template <class Draw>
std::size_t draws_until_redraw(const RandomSource& rng, std::size_t n, Draw&& draw) {
  // Without a redraw draw j takes words start + 4 j .. start + 4 j + 3.
  const std::uint64_t start = words_drawn(rng);
  constexpr std::size_t piece = 2048;  // draws per task
  std::atomic<std::size_t> first_redraw{n};
  par::for_ranges(
      n,
      [&](std::size_t begin, std::size_t end) {
        const std::uint64_t w0 = start + 4 * begin, w1 = start + 4 * end;
        const std::uint64_t b0 = w0 / 16, b1 = (w1 + 15) / 16;
        std::vector<std::uint32_t> words(static_cast<std::size_t>(b1 - b0) * 16);
        stream_blocks(rng, b0, words);
        const std::uint32_t* at = words.data() + (w0 - b0 * 16);
        std::size_t stop = end;
        for (std::size_t j = begin; j < end; ++j) {
          const std::uint32_t* w = at + 4 * (j - begin);
          if (redrawn(unit_of(w[0] | std::uint64_t{w[1]} << 32))) [[unlikely]] {
            std::size_t seen = first_redraw.load(std::memory_order_relaxed);
            while (j < seen && !first_redraw.compare_exchange_weak(seen, j)) {
            }
            stop = j;
            break;
          }
        }
        draw(begin, stop, at);
      },
      piece);
  return first_redraw.load();
}

}  // namespace

void sample_cycle(std::span<const Gauss> cycle, RandomSource& rng, std::span<double> out) {
  const std::size_t n = out.size(), period = cycle.size();
  if (n == 0) return;
  check(period > 0, "a draw without a distribution");
  const std::uint64_t start = words_drawn(rng);
  const auto draw = [&](std::size_t begin, std::size_t end, const std::uint32_t* at) {
    // The Gauss of draw j without a division per draw.
    std::size_t k = begin % period;
    for (std::size_t j = begin; j < end; ++j, at += 4) {
      const Gauss& g = cycle[k];
      if (++k == period) k = 0;
      out[j] = draws_only_mean(g) ? g.mean
                                  : gauss_value(g, unit_of(at[0] | std::uint64_t{at[1]} << 32),
                                                unit_of(at[2] | std::uint64_t{at[3]} << 32));
    }
  };
  const std::size_t fast = draws_until_redraw(rng, n, draw);
  seek_words(rng, start + 4 * static_cast<std::uint64_t>(fast));
  for (std::size_t j = fast; j < n; ++j) out[j] = cycle[j % period].sample(rng);
}

void skip_samples(std::size_t n, RandomSource& rng) {
  if (n == 0) return;
  const std::uint64_t start = words_drawn(rng);
  const auto nothing = [](std::size_t, std::size_t, const std::uint32_t*) {};
  const std::size_t fast = draws_until_redraw(rng, n, nothing);
  seek_words(rng, start + 4 * static_cast<std::uint64_t>(fast));
  for (std::size_t j = fast; j < n; ++j) skip_sample(rng);
}

void skip_sample(RandomSource& rng) {
  while (redrawn(unit_f64(rng))) {
  }
  next_double_word(rng);
}

double standard_normal_between(double a, double b) {
  if (!(a < b)) return 0.0;
  // Upper tail through erfc keeps small probabilities far out accurate.
  auto upper = [](double x) { return 0.5 * std::erfc(x / std::numbers::sqrt2); };
  if (a >= 0.0) return upper(a) - upper(b);
  if (b <= 0.0) return upper(-b) - upper(-a);
  return 1.0 - upper(-a) - upper(b);
}

namespace {

std::size_t centre_position(double mean, std::size_t n) {
  return saturating_index(std::floor(mean * static_cast<double>(n)));
}

// One column's Gauss from its present (non-NaN) values, read through `at`.
// Only the smallest, the largest and the values at k - 1 and k of the sorted
// values are used, so selection does instead of a sort: the total order
// tells every bit pattern apart, so the values are the same.
template <class At>
Gauss column_gauss(std::size_t rows, double mean, double var, At&& at, RankSelect& select) {
  const auto each = [&](auto&& visit) {
    for (std::size_t row = 0; row < rows; ++row) {
      const double v = at(row);
      if (!std::isnan(v)) visit(order_key(v));
    }
  };
  select.reset();
  std::size_t n = 0;
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max(), high = 0;
  each([&](std::uint64_t key) {
    select.tally(key);
    ++n;
    low = std::min(low, key);
    high = std::max(high, key);
  });
  // Nothing to centre on; such a column has no candidate either.
  if (n == 0) return Gauss{quiet_nan, 0.0};
  // A position past the values takes the largest, as one before them takes
  // the smallest: k = n is the last an even count reads (v[n - 1] twice).
  std::size_t k = centre_position(mean, n);
  std::size_t pos;
  if (n % 2 == 1 || k == 0) {
    pos = std::min(k, n - 1);
  } else {
    k = std::min(k, n);
    pos = std::min(k, n - 1);
  }
  const double upper = from_order_key(select.at_each(each, pos).key);
  double centre = upper;
  if (n % 2 == 0 && k > 0) {
    const double lower = k - 1 == pos ? upper : from_order_key(select.at_each(each, pos - 1).key);
    centre = (lower + upper) * 0.5;
  }
  // 0 x inf, inf - inf and a NaN factor: no spread rather than NaN draws.
  const double width = var * (from_order_key(high) - from_order_key(low));
  return Gauss{centre, std::isnan(width) ? 0.0 : width};
}

}  // namespace

Distribution get_distribution(const ColumnCopy& data, double mean, double var) {
  const std::size_t n = data.rows;
  const std::size_t cols = data.slot_of.size();
  Distribution out(cols);
  // Scratch per worker, reused from column to column.
  const std::size_t width = n * cols < parallel_from_cells ? 1 : cols;
  std::vector<RankSelect> select(bounded_workers(cols, width));
  for_each_bounded(cols, width, [&](std::size_t col, std::size_t worker) {
    const std::span<const double> values = data.column(col);
    out[col] = column_gauss(
        n, mean, var, [&](std::size_t row) { return values[row]; }, select[worker]);
  });
  return out;
}

void get_samples_into(const std::optional<Distribution>& distribution,
                      std::span<const std::size_t> columns, RandomSource& rng,
                      std::vector<double>& out) {
  out.clear();
  if (!distribution) {
    out.resize(columns.size(), 0.0);
    return;
  }
  for (std::size_t column : columns) {
    check_index(column, distribution->size());
    out.push_back((*distribution)[column].sample(rng));
  }
}

}  // namespace gapwright
