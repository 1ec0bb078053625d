// The value modes against the plain pass loops of reference/generators.hpp on many
// random inputs: awkward values (ties, NaN of both signs with payloads, +-inf,
// -0), fixed and already missing cells, every mode, both classes, several
// seeds and rates. Holes, random stream and outcome must all agree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "generators/column_copy.hpp"
#include "generators/mar.hpp"
#include "generators/mnar.hpp"
#include "helpers.hpp"
#include "reference/generators.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// Each test file draws its inputs with its own salt.
struct FileDice : Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0xC0FFEE1234ULL) {}
};


const std::vector<double> nans = {qnan,
                                  -qnan,
                                  from_bits(0x7FF0000000000001),
                                  from_bits(0xFFF0000000000123),
                                  from_bits(0x7FF8000000000ABC),
                                  from_bits(0xFFFFFFFFFFFFFFFF)};

// How the values of one column are made.
enum class Palette { SmallWhole, Spread, Specials, NearTies };

double value(Dice& d, Palette p, bool allow_nan) {
  switch (p) {
    case Palette::SmallWhole:
      return static_cast<double>(d.below(4));
    case Palette::Spread:
      return (d.unit() - 0.5) * 200.0;
    case Palette::Specials: {
      if (allow_nan && d.chance(0.15)) return d.pick(nans);
      const std::vector<double> specials = {inf, -inf, 0.0, -0.0, 1.0, -1.0, 2.0, 1e300};
      return d.pick(specials);
    }
    case Palette::NearTies: {
      // Neighbouring doubles far from small ones: their squared distances to
      // a sample round together although the values differ.
      if (d.chance(0.3)) return static_cast<double>(d.below(3));
      return std::nextafter(1e9, 2e9) + static_cast<double>(d.below(6)) * 1.1920928955078125e-7;
    }
  }
  return 0.0;
}

struct Outcome {
  std::string what;  // "ok", the error with its fields, or the failure message
  Matrix data;
  RandomSource rng;
};

template <class Gen, class Run>
Outcome run(Gen gen, Matrix data, double rate, Run&& drop_fn) {
  Outcome out;
  try {
    const Result<void> r = drop_fn(gen, data, rate, Warn{});
    if (r) {
      out.what = "ok";
    } else if (const auto* limit = std::get_if<IterationLimit>(&r.error())) {
      out.what = "limit " + std::to_string(limit->passes);
      if (const auto& s = limit->shortfall)
        out.what += " of " + std::to_string(s->targets) + " targets holding " +
                    std::to_string(s->present) + " for " + std::to_string(s->requested);
    } else if (const auto* stuck = std::get_if<CannotRemoveMore>(&r.error())) {
      out.what = "stuck " + std::to_string(stuck->requested) + " " + std::to_string(stuck->removed);
    } else {
      out.what = "other error";
    }
  } catch (const InternalFailure& f) {
    out.what = "failure " + f.message;
  }
  out.data = std::move(data);
  out.rng = gen.rng;
  return out;
}

void expect_same(const Outcome& fast, const Outcome& slow) {
  EXPECT_EQ(fast.what, slow.what);
  EXPECT_TRUE(same_bits(fast.data, slow.data));
  EXPECT_TRUE(same_stream(fast.rng, slow.rng));
}

// What a case is, for the trace of a failure.
std::string case_text(std::uint64_t seed, const Mode& mode, std::size_t rows, std::size_t cols,
                      double rate, double k) {
  return "seed " + std::to_string(seed) + " " + debug_text(mode) + " " + std::to_string(rows) +
         "x" + std::to_string(cols) + " rate " + std::to_string(rate) + " K " + std::to_string(k);
}

// The fast path and the plain loop on the same case must agree; the fast
// outcome comes back.
Outcome fast_matches_plain(const Mnar& gen, const Matrix& data, double rate) {
  const Outcome fast = run(gen, data, rate, [](Mnar& g, Matrix& m, double r, const Warn& w) {
    return drop_in_place(g, m, r, w);
  });
  expect_same(fast, run(gen, data, rate, gw_ref::mnar_drop));
  return fast;
}
Outcome fast_matches_plain(const Mar& gen, const Matrix& data, double rate) {
  const Outcome fast = run(gen, data, rate, [](Mar& g, Matrix& m, double r, const Warn& w) {
    return drop_in_place(g, m, r, w);
  });
  expect_same(fast, run(gen, data, rate, gw_ref::mar_drop));
  return fast;
}

struct Tally {
  std::size_t ok = 0, gm_ok = 0, failures = 0, errors = 0, column_zero_driven = 0;
};

Matrix make_matrix(Dice& d, std::size_t rows, std::size_t cols,
                   const std::vector<Palette>& palettes, const std::vector<bool>& nan_free,
                   double p_missing) {
  Matrix m{rows, cols, std::vector<double>(rows * cols)};
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      const bool may_miss = !nan_free[c];
      m.at(r, c) = may_miss && d.chance(p_missing) ? d.pick(nans) : value(d, palettes[c], may_miss);
    }
  return m;
}

std::size_t pick_rows(Dice& d) {
  if (d.chance(0.04)) return 1500 + d.below(2000);  // several levels of every index
  if (d.chance(0.2)) return 60 + d.below(400);
  return 1 + d.below(30);
}

Mode pick_value_mode(Dice& d) {
  // Means of 1 and beyond reach past the last value: the largest is taken.
  const std::vector<Mode> modes = {mode::GM{d.pick<double>({0.5, 0.5, 0.0, 0.1, 0.9, 1.0, 1.7}),
                                            d.pick<double>({0.0, 0.0, 0.05, 0.5, 3.0})},
                                   mode::MAX{}, mode::MIN{}};
  return d.pick(modes);
}

}  // namespace

TEST(Reference, MnarValueModesMatchThePlainScan) {
  Tally t;
  for (std::uint64_t seed = 0; seed < 1500; ++seed) {
    FileDice d(seed);
    const std::size_t rows = pick_rows(d), cols = 1 + d.below(7);
    const Mode mode = pick_value_mode(d);
    const bool gm = std::holds_alternative<mode::GM>(mode);
    std::vector<Palette> palettes(cols);
    std::vector<bool> nan_free(cols);
    for (std::size_t c = 0; c < cols; ++c) {
      palettes[c] = d.pick<Palette>(
          {Palette::SmallWhole, Palette::Spread, Palette::Specials, Palette::NearTies});
      // GM centres on the present values: NaN and infinities take part too.
      nan_free[c] = d.chance(0.3);
    }
    const Matrix data =
        make_matrix(d, rows, cols, palettes, nan_free, d.pick<double>({0.0, 0.1, 0.4}));
    const double k = d.pick<double>({0.8, 0.8, 1.0, 1.5});
    const double rate = d.pick<double>({0.05, 0.2, 0.5, 0.9, 1.2});
    SCOPED_TRACE(case_text(seed, mode, rows, cols, rate, k));
    Mnar gen{mode, k, expand_seed(seed)};
    const Outcome fast = fast_matches_plain(gen, data, rate);
    if (HasFailure()) return;
    t.ok += fast.what == "ok";
    t.gm_ok += gm && fast.what == "ok";
    t.failures += fast.what.starts_with("failure");
    t.errors += fast.what.starts_with("stuck");
  }
  EXPECT_GT(t.ok, 600u);
  EXPECT_GT(t.gm_ok, 200u);
  // Nothing the data holds reaches an internal check.
  EXPECT_EQ(t.failures, 0u);
  EXPECT_GT(t.errors, 100u);
}

TEST(Reference, MarValueModesMatchThePlainScan) {
  Tally t;
  for (std::uint64_t seed = 0; seed < 1500; ++seed) {
    FileDice d(seed + 50000);
    const std::size_t rows = pick_rows(d), cols = 1 + d.below(6);
    const Mode mode = pick_value_mode(d);
    const bool gm = std::holds_alternative<mode::GM>(mode);
    const double k = d.pick<double>({0.8, 0.8, 0.5, 1.0});
    const double rate = d.pick<double>({0.1, 0.3, 0.6, 0.9});
    // Which columns become targets: replay the shuffle the call will make.
    RandomSource order_rng = expand_seed(seed);
    std::vector<std::size_t> order(cols);
    for (std::size_t c = 0; c < cols; ++c) order[c] = c;
    if (cols >= 2) shuffle_tail(order_rng, order, cols);
    const double capped = std::min(rate, k - k / static_cast<double>(cols));
    const std::size_t n_t =
        std::min(cols, saturating_index(std::ceil(capped * static_cast<double>(cols) / k)));
    std::vector<bool> is_target(cols);
    for (std::size_t i = 0; i < n_t; ++i) is_target[order[i]] = true;
    // Candidate columns holding an infinity (or one repeated value) have no
    // usable correlation, so their targets fall back to column 0 as the
    // driver, and that column may be a target itself whose values change as
    // it loses cells.
    const bool spoil_candidates = d.chance(0.4);
    std::vector<Palette> palettes(cols);
    std::vector<bool> nan_free(cols);
    for (std::size_t c = 0; c < cols; ++c) {
      palettes[c] = d.pick<Palette>(
          {Palette::SmallWhole, Palette::Spread, Palette::Specials, Palette::NearTies});
      nan_free[c] = d.chance(0.5);
      if (spoil_candidates && !is_target[c]) nan_free[c] = false;
    }
    Matrix data = make_matrix(d, rows, cols, palettes, nan_free,
                              spoil_candidates ? 0.3 : d.pick<double>({0.0, 0.2}));
    if (spoil_candidates && rows > 0)
      for (std::size_t c = 0; c < cols; ++c)
        if (!is_target[c]) data.at(d.below(rows), c) = std::numeric_limits<double>::infinity();
    SCOPED_TRACE(case_text(seed, mode, rows, cols, rate, k));
    Mar gen{mode, k, expand_seed(seed)};
    const Outcome fast = fast_matches_plain(gen, data, rate);
    if (HasFailure()) return;
    t.ok += fast.what == "ok";
    t.gm_ok += gm && fast.what == "ok";
    t.failures += fast.what.starts_with("failure");
    t.errors += fast.what.starts_with("limit");
    EXPECT_FALSE(fast.what.starts_with("failure")) << fast.what;
    if (rows > 0 && cols > 0 && n_t > 0 && is_target[0]) {
      const auto targets = std::span(order).first(n_t);
      const std::vector<std::size_t> drivers =
          gw_ref::plain_drivers(data, targets, std::span(order).subspan(n_t));
      for (std::size_t i = 0; i < n_t; ++i)
        if (drivers[i] == 0 && targets[i] != 0) ++t.column_zero_driven;
    }
  }
  EXPECT_GT(t.ok, 500u);
  EXPECT_GT(t.gm_ok, 150u);
  EXPECT_GT(t.errors, 50u);
  EXPECT_GT(t.column_zero_driven, 100u);
}

TEST(Reference, PatternsMatchThePlainLoops) {
  std::size_t ok = 0, stuck = 0, blobs = 0;
  for (std::uint64_t seed = 0; seed < 800; ++seed) {
    FileDice d(seed + 90000);
    const bool wide = d.chance(0.15);  // past 64 columns blobs walk columns by bitmap
    const std::size_t rows = wide            ? 1 + d.below(60)
                             : d.chance(0.1) ? 200 + d.below(800)
                                             : 1 + d.below(40);
    const std::size_t cols = wide ? 60 + d.below(80) : 1 + d.below(d.chance(0.2) ? 40 : 8);
    const std::vector<Mode> modes = {
        mode::BLOCK{d.pick<double>({0.5, 0.2, 1.0, 0.05}), d.pick<double>({0.5, 0.1, 1.0})},
        mode::BLOB{d.pick<std::size_t>({1, 3, 3, 5})}};
    const Mode mode = d.pick(modes);
    Matrix data{rows, cols, std::vector<double>(rows * cols)};
    const double p_missing = d.pick<double>({0.0, 0.05, 0.3, 0.8});
    for (double& v : data.cells()) v = d.chance(p_missing) ? qnan : d.unit();
    const double k = d.pick<double>({0.8, 1.0, 1.5});
    const double rate = d.pick<double>({0.05, 0.2, 0.5, 0.9});
    SCOPED_TRACE(case_text(seed, mode, rows, cols, rate, k));
    Mnar gen{mode, k, expand_seed(seed)};
    const Outcome fast = fast_matches_plain(gen, data, rate);
    if (HasFailure()) return;
    ok += fast.what == "ok";
    stuck += fast.what.starts_with("stuck");
    blobs += std::holds_alternative<mode::BLOB>(mode) && fast.what == "ok";
  }
  EXPECT_GT(ok, 300u);
  EXPECT_GT(stuck, 30u);
  EXPECT_GT(blobs, 150u);
}

TEST(Reference, WidePatternsMatchThePlainLoops) {
  // A few rows across hundreds of columns at high rates: blobs fill most of
  // the matrix, so the walks from cells they already hold reach rings past
  // 254, where the wide cell set keeps less about each walk.
  std::size_t ok = 0, blobs = 0, far_walks = 0;
  for (std::uint64_t seed = 0; seed < 150; ++seed) {
    FileDice d(seed + 130000);
    const std::size_t rows = 1 + d.below(4), cols = 256 + d.below(1245);
    const std::vector<Mode> modes = {
        mode::BLOB{d.pick<std::size_t>({1, 1, 2, 3})},
        mode::BLOCK{d.pick<double>({0.5, 1.0, 0.1}), d.pick<double>({1.0, 0.5})}};
    const Mode mode = d.chance(0.8) ? modes[0] : modes[1];
    Matrix data{rows, cols, std::vector<double>(rows * cols)};
    const double p_missing = d.pick<double>({0.0, 0.0, 0.02, 0.2});
    for (double& v : data.cells()) v = d.chance(p_missing) ? qnan : d.unit();
    const double k = d.pick<double>({1.0, 1.0, 1.0, 0.8, 1.5});
    const double rate = d.chance(0.85) ? d.pick<double>({0.9, 0.95, 0.97, 0.99})
                                       : d.pick<double>({0.3, 0.6});
    SCOPED_TRACE(case_text(seed, mode, rows, cols, rate, k));
    Mnar gen{mode, k, expand_seed(seed)};
    gw_ref::farthest_ring = 0;
    const Outcome fast = fast_matches_plain(gen, data, rate);
    if (HasFailure()) return;
    ok += fast.what == "ok";
    blobs += std::holds_alternative<mode::BLOB>(mode) && fast.what == "ok";
    far_walks += gw_ref::farthest_ring > 254;
  }
  EXPECT_GT(ok, 120u);
  EXPECT_GT(blobs, 90u);
  EXPECT_GT(far_walks, 60u);
}
