// The whole-call choices of one column against choose_cell_scan repeated
// pass by pass, through the entry that sends a job to the selection or the
// walk. The two ways each have their own file of harder shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "choice_cases.hpp"
#include "float_bits.hpp"
#include "generators/column_choice.hpp"
#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// Each test file draws its inputs with its own salt.
struct FileDice : Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0xABCDEF987ULL) {}
};

// Values that make the orders interesting: ties, both zeros, infinities, NaN
// of both signs and several payloads, and neighbours whose squared distances
// round together.
double awkward(Dice& d, bool allow_nan) {
  switch (d.below(allow_nan ? 6 : 5)) {
    case 0:
      return static_cast<double>(d.below(5));
    case 1:
      return (d.unit() - 0.5) * 100.0;
    case 2:
      return d.pick<double>({inf, -inf, 0.0, -0.0, 1e308, -1e308});
    case 3:
      return 1e9 + static_cast<double>(d.below(8)) * 1.1920928955078125e-7;
    case 4:
      return std::nextafter(1.0, 2.0) * static_cast<double>(1 + d.below(3));
    default:
      return d.pick<double>({qnan, -qnan, from_bits(0x7FF0000000000001),
                             from_bits(0xFFF4000000000000), from_bits(0x7FF80000000000FF)});
  }
}

double pick_sample(Dice& d, const Matrix& m, std::size_t col) {
  switch (d.below(5)) {
    case 0:
      return inf;
    case 1:
      return -inf;
    case 2: {  // one of the column's own values, when it is a number
      const double v = m.at(d.below(m.rows()), col);
      return std::isnan(v) ? 0.0 : v;
    }
    default:
      return (d.unit() - 0.5) * 10.0;
  }
}

}  // namespace

TEST(ChooseRows, SameRowsAsTheScanPassByPass) {
  std::size_t moving_cases = 0, long_cases = 0;
  for (std::uint64_t seed = 0; seed < 1200; ++seed) {
    FileDice d(seed);
    ChoiceCase c;
    const std::size_t rows = d.chance(0.1) ? 500 + d.below(3000) : 1 + d.below(80);
    const bool own = d.chance(0.5);  // MNAR: a column ranked by its own values
    c.m = Matrix{rows, 3, std::vector<double>(rows * 3)};
    for (std::size_t r = 0; r < rows; ++r) {
      c.m.at(r, 0) = d.chance(0.2) ? qnan : awkward(d, false);
      c.m.at(r, 1) = awkward(d, true);
      c.m.at(r, 2) = 1.0;
    }
    c.how = d.pick<Comparison>({Comparison::GM, Comparison::MAX, Comparison::MIN});
    c.present_col = 0;
    c.value_col = own ? 0 : 1;
    if (own && d.chance(0.5))
      for (std::size_t r = 0; r < rows; ++r) c.fixed.push_back(d.below(3));
    std::size_t candidates = 0;
    for (std::size_t r = 0; r < rows; ++r)
      candidates += !std::isnan(c.m.at(r, 0)) && (c.fixed.empty() || c.fixed[r] != 0);
    const std::size_t count = d.below(candidates + 1);
    const double repeated = pick_sample(d, c.m, c.value_col);
    const bool one_sample = d.chance(0.3);  // GM with var 0: the same sample every time
    for (std::size_t j = 0, pass = 0; j < count; ++j, pass += 1 + d.below(2)) {
      c.samples.push_back(one_sample ? repeated : pick_sample(d, c.m, c.value_col));
      c.passes.push_back(pass);
    }
    // A driver that is another target: its cells go in passes of their own.
    if (!own && !c.fixed.size() && d.chance(0.4)) {
      for (std::size_t r = 0; r < rows; ++r)
        if (!std::isnan(c.m.at(r, 1)) && d.chance(0.5))
          c.lost_rows.push_back(static_cast<std::uint32_t>(r));
      std::reverse(c.lost_rows.begin(), c.lost_rows.end());
      for (std::size_t i = 0; i < c.lost_rows.size(); ++i)
        c.lost_passes.push_back(i + d.below(3));
      std::sort(c.lost_passes.begin(), c.lost_passes.end());
      moving_cases += !c.lost_rows.empty();
    }
    long_cases += rows >= 500;
    SCOPED_TRACE("seed " + std::to_string(seed) + " rows " + std::to_string(rows) + " how " +
                 std::to_string(static_cast<int>(c.how)) + " count " + std::to_string(count));
    const std::vector<std::uint32_t> expected = scan_choices(c, count);
    ASSERT_EQ(expected.size(), count);
    const ColumnJob<std::uint32_t> job = job_of(c, count);
    EXPECT_EQ(choose_rows(c.m, job, c.fixed, c.how, true), expected);
    // One sample standing for all choices, as GM without spread passes it.
    if (one_sample && c.how == Comparison::GM && count > 0) {
      ColumnJob<std::uint32_t> single = job;
      single.samples = std::span<const double>(&repeated, 1);
      EXPECT_EQ(choose_rows(c.m, single, c.fixed, c.how, true), expected);
    }
    // Unordered, the same rows.
    auto any_order = choose_rows(c.m, job, c.fixed, c.how, false);
    auto sorted_expected = expected;
    std::sort(any_order.begin(), any_order.end());
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(any_order, sorted_expected);
    // Wider indices choose the same rows.
    ColumnJob<std::uint64_t> wide;
    wide.present_col = job.present_col;
    wide.value_col = job.value_col;
    wide.count = job.count;
    wide.samples = job.samples;
    wide.passes = job.passes;
    std::vector<std::uint64_t> lost_wide(c.lost_rows.begin(), c.lost_rows.end());
    wide.lost_rows = lost_wide;
    wide.lost_passes = job.lost_passes;
    const auto wide_rows = choose_rows(c.m, wide, c.fixed, c.how, true);
    EXPECT_TRUE(std::equal(wide_rows.begin(), wide_rows.end(), expected.begin(), expected.end()));
    if (HasFailure()) return;
  }
  EXPECT_GT(moving_cases, 100u);
  EXPECT_GT(long_cases, 60u);
}

TEST(ChooseRows, TooManyChoicesIsAnInternalFailure) {
  const Matrix m = column({1, qnan, 2});
  ColumnJob<std::uint32_t> job;
  job.count = 3;
  EXPECT_THROW(choose_rows(m, job, {}, Comparison::MAX, false), InternalFailure);
}
