// Properties over many seeded random inputs, and thread-count independence.
// The sweep of small awkward inputs that every call must get through runs on
// its own, a case per child process (test_small_inputs.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "generators/column_copy.hpp"
#include "generators/fixed_cells.hpp"
#include "generators/mar.hpp"
#include "generators/mar_steps.hpp"
#include "generators/mnar.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// Each test file draws its inputs with its own salt.
struct FileDice : Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0x5EEDF00DULL) {}
};

FixedColumns replay_fix(const RandomSource& rng, std::size_t rows, std::size_t cols, const Mode& mode) {
  RandomSource copy = rng;
  const std::size_t shape[] = {rows, cols};
  return fix(shape, copy, mode);
}

std::size_t free_cells(const Matrix& m, const FixedColumns& fixed) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < m.rows(); ++r)
    for (std::size_t c = 0; c < m.cols(); ++c) n += fixed[r] != c && !std::isnan(m.at(r, c));
  return n;
}

}  // namespace

TEST(Properties, MnarValueModesAndBlocksAddExactlyTheTarget) {
  for (std::uint64_t seed = 0; seed < 600; ++seed) {
    FileDice d(seed);
    const std::size_t rows = 1 + d.below(12), cols = 1 + d.below(6);
    const double k = d.pick<double>({0.5, 0.8, 1.0, 1.5});
    const double rate = d.unit() * 1.2;
    const std::vector<Mode> modes = {
        mode::GM{d.unit(), d.chance(0.5) ? 0.0 : 0.1}, mode::MAX{}, mode::MIN{},
        mode::BLOCK{d.unit() * 1.2, d.unit() * 1.2}};
    const Mode mode = d.pick(modes);
    // GM needs finite columns, or a NaN sample ends the call.
    const bool gm = std::holds_alternative<mode::GM>(mode);
    const Matrix before = random_matrix(d, rows, cols, gm ? 0.0 : 0.15);
    Mnar mnar{mode, k, expand_seed(seed)};
    const FixedColumns fixed = replay_fix(mnar.rng, rows, cols, mode);
    const std::size_t target = expected_target(rate, k, rows, cols);
    const std::size_t available = free_cells(before, fixed);
    Matrix m = before;
    const auto result = drop_in_place(mnar, m, rate, {});
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + debug_text(mode) + " " +
                 std::to_string(rows) + "x" + std::to_string(cols) + " T=" +
                 std::to_string(target) + " free=" + std::to_string(available));
    if (target <= available) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(new_holes(before, m), target);
    } else {
      ASSERT_TRUE(holds<CannotRemoveMore>(result));
      EXPECT_EQ(std::get<CannotRemoveMore>(result.error()).requested, target);
      EXPECT_EQ(std::get<CannotRemoveMore>(result.error()).removed, available);
      EXPECT_EQ(new_holes(before, m), available);
    }
    for (std::size_t r = 0; r < rows; ++r)
      ASSERT_EQ(std::isnan(m.at(r, fixed[r])), std::isnan(before.at(r, fixed[r])));
  }
}

TEST(Properties, MarAddsExactlyTheTargetOrHitsTheLimit) {
  for (std::uint64_t seed = 0; seed < 600; ++seed) {
    FileDice d(seed);
    const std::size_t rows = 1 + d.below(12), cols = 1 + d.below(6);
    const double k = d.pick<double>({0.5, 0.8, 1.0});
    const double rate = d.unit();
    const std::vector<Mode> modes = {mode::GM{d.unit(), 0.1}, mode::MAX{}, mode::MIN{}};
    const Mode mode = d.pick(modes);
    const bool with_holes = !std::holds_alternative<mode::GM>(mode) && d.chance(0.5);
    const Matrix before = random_matrix(d, rows, cols, with_holes ? 0.2 : 0.0);
    const std::size_t target = expected_target(rate, k, rows, cols);
    const double capped = std::min(rate, k - k / static_cast<double>(cols));
    const std::size_t n_t = saturating_index(std::ceil(capped * static_cast<double>(cols) / k));
    Mar mar{mode, k, expand_seed(seed)};
    Matrix m = before;
    const auto result = drop_in_place(mar, m, rate, {});
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + debug_text(mode) + " T=" +
                 std::to_string(target) + " n_t=" + std::to_string(n_t));
    if (result) {
      EXPECT_EQ(new_holes(before, m), target);
    } else {
      ASSERT_TRUE(holds<IterationLimit>(result));
    }
    // Without holes every target column can give `rows` cells, one per pass.
    if (!with_holes) {
      EXPECT_EQ(result.has_value(), target <= rows * n_t);
      if (!result) {
        EXPECT_EQ(new_holes(before, m), rows * n_t);
      }
    }
  }
}

TEST(Properties, ResultsDoNotDependOnTheThreadCount) {
  FileDice d(77);
  // Enough rows for several row blocks in every parallel step, and ties
  // (values rounded to a tenth).
  const std::size_t rows = 20000, cols = 8;
  Matrix clean{rows, cols, std::vector<double>(rows * cols)};
  for (double& v : clean.cells()) v = std::round(d.unit() * 1000.0 - 500.0) / 10.0;
  Matrix holey = clean;
  for (double& v : holey.cells())
    if (d.chance(0.01)) v = qnan;
  // K = 0.35 makes seven MAR targets of eight columns. With a seed whose one
  // candidate is not column 0 and that candidate of one repeated value, every
  // target falls back to column 0 as its driver, and column 0, a target
  // itself, changes the other pairs' driver values as it loses cells.
  std::uint64_t moving_seed = 0;
  std::vector<std::size_t> order(cols);
  for (;; ++moving_seed) {
    RandomSource rng = expand_seed(moving_seed);
    for (std::size_t c = 0; c < cols; ++c) order[c] = c;
    shuffle_tail(rng, order, cols);
    if (order.back() != 0) break;
  }
  Matrix moving = clean;
  for (std::size_t r = 0; r < moving.rows(); ++r) moving.at(r, order.back()) = 2.5;
  const auto targets = std::span(order).first(7);
  const auto candidates = std::span(order).last(1);
  for (const Pair& p :
       mar_pairs(correlations(copy_all_columns(moving), targets, candidates), targets, candidates))
    ASSERT_EQ(p.driver, 0u);
  struct Job {
    bool mar;
    Mode mode;
    double k;
    const Matrix* input;
    std::uint64_t seed;
  };
  const Job jobs[] = {
      {true, mode::GM{0.3, 0.2}, 0.35, &clean, 123},  // GM with spread: ordered walks
      {true, mode::GM{}, 0.35, &clean, 123},          // one sample per target: selection
      {true, mode::MAX{}, 0.35, &holey, 123},
      {true, mode::MIN{}, 0.35, &moving, moving_seed},
      {true, mode::GM{0.6, 0.1}, 0.35, &moving, moving_seed},
      {false, mode::GM{0.6, 0.1}, 0.8, &clean, 123},
      {false, mode::GM{}, 0.8, &clean, 123},
      {false, mode::MIN{}, 0.8, &holey, 123},
      {false, mode::BLOCK{0.5, 0.01}, 0.8, &holey, 123},
      {false, mode::BLOB{4}, 0.8, &holey, 123},
  };
  for (const Job& job : jobs) {
    std::vector<Matrix> results;
    std::vector<RandomSource> sources;
    std::vector<std::string> outcomes;
    for (std::size_t threads : {1u, 3u, 0u}) {
      std::optional<tbb::global_control> limit;
      if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
      Matrix m = *job.input;
      RandomSource rng = expand_seed(job.seed);
      Result<void> r;
      if (job.mar) {
        Mar mar{job.mode, job.k, rng};
        r = drop_in_place(mar, m, 0.3, {});
        rng = mar.rng;
      } else {
        Mnar mnar{job.mode, job.k, rng};
        r = drop_in_place(mnar, m, 0.3, {});
        rng = mnar.rng;
      }
      outcomes.push_back(r ? "ok" : "error");
      results.push_back(std::move(m));
      sources.push_back(rng);
    }
    EXPECT_GT(count_nan(results[0]), 10000u) << debug_text(job.mode);
    for (std::size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(outcomes[0], outcomes[i]) << debug_text(job.mode);
      EXPECT_TRUE(same_bits(results[0], results[i])) << debug_text(job.mode);
      EXPECT_TRUE(same_stream(sources[0], sources[i])) << debug_text(job.mode);
    }
  }
}
