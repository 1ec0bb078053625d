#pragma once
// Per-column normal distributions and the draws the value modes and blobs use.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "generators/column_copy.hpp"
#include "matrix.hpp"
#include "random_source.hpp"

namespace gapwright {

// A normal distribution; a draw is mean + std_dev * z, so a zero std_dev
// always gives mean, a negative one mirrors the draws and NaN gives NaN.
struct Gauss {
  double mean = 0.0;
  double std_dev = 0.0;

  // One Box-Muller draw (cosine branch only): at least two unit_f64 values,
  // u1 first (redrawn while below 1e-17), then u2.
  double sample(RandomSource& rng) const;
};

// Below this u1 the logarithm is redrawn; with 53-bit draws only u1 = 0 is.
inline bool redrawn(double u1) { return u1 < 1e-17; }

// The angle of a Box-Muller draw is u2 times this: 2 pi, rounded once.
inline constexpr double two_pi = 2.0 * std::numbers::pi;
static_assert(two_pi == 6.283185307179586);

// The draw from its two uniforms; every path computes it here, so that a
// draw is the same double however its words were found.
inline double gauss_value(const Gauss& g, double u1, double u2) {
  const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(u2 * two_pi);
  // Product first, then the sum: two roundings, never a fused multiply-add.
  const double spread = g.std_dev * z;
  return g.mean + spread;
}

using Distribution = std::vector<Gauss>;

// out.size() draws in a row, draw j of cycle[j % cycle.size()], exactly as
// that many Gauss::sample calls one after another make them, and the source
// left where they leave it. The words of the draws are read ahead in
// parallel; a draw that needs its u1 redrawn ends the fast part, and the
// rest are drawn one by one.
void sample_cycle(std::span<const Gauss> cycle, RandomSource& rng, std::span<double> out);

// Whether every draw of g is g.mean itself: no spread, and a mean that adding
// a signed zero leaves as it is.
bool draws_only_mean(const Gauss& g);

// Advance the source exactly as Gauss::sample would, without computing a value.
void skip_sample(RandomSource& rng);
// The same for n draws in a row, their words read ahead in parallel.
void skip_samples(std::size_t n, RandomSource& rng);

// P(a <= z < b) for a standard normal z, accurate in both tails.
double standard_normal_between(double a, double b);

// One Gauss per column from its present (non-NaN) values, n of them: centre
// at position floor(mean * n) of the sorted values (the mean of two
// neighbours for an even n), clamped to the ends; width
// var * (largest - smallest), 0 where that is NaN. A column without a present
// value gets centre NaN and width 0. The copy holds every column.
Distribution get_distribution(const ColumnCopy& data, double mean, double var);

// One draw per listed column, in list order, into `out` (which the caller
// reuses across passes); zeros without a distribution.
void get_samples_into(const std::optional<Distribution>& distribution,
                      std::span<const std::size_t> columns, RandomSource& rng,
                      std::vector<double>& out);

}  // namespace gapwright
