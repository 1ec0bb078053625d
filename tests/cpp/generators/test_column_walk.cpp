// The walk: columns whose order changes from choice to choice, built of
// ties and of runs of equal distance to the sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "choice_cases.hpp"
#include "generators/column_choice.hpp"
#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// Each test file draws its inputs with its own salt.
struct FileDice : Dice {
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0x3A1CULL) {}
};

}  // namespace

// Columns built of ties, long enough that runs of one value hold thousands
// of rows: the walk takes a run of one value by its first row still there,
// walks a run of a few values of one distance value by value, and hands a
// run of many values to the tree. Every shape against the scan, choice by
// choice, with a sample per choice and with a driver that loses cells.
TEST(ColumnWalk, TiedColumnsMatchTheScan) {
  const auto normal = [](Dice& d) {
    return std::sqrt(-2.0 * std::log(1.0 - d.unit())) * std::cos(6.283 * d.unit());
  };
  struct Shape {
    const char* name;
    std::function<double(Dice&)> value;
    std::function<double(Dice&)> sample;
  };
  const std::vector<Shape> shapes = {
      {"few distinct values", [](Dice& d) { return static_cast<double>(d.below(5)); },
       [](Dice& d) { return static_cast<double>(d.below(9)) / 2.0 - 0.25; }},
      // Rounding gives both zeros: -0 and +0 are two values at one distance.
      {"halves with both zeros", [&](Dice& d) { return std::round(2.0 * normal(d)) / 2.0; },
       [&](Dice& d) { return d.chance(0.3) ? d.pick<double>({0.0, -0.0}) : normal(d) / 4.0; }},
      {"one value through most of the column",
       [](Dice& d) { return d.chance(0.9) ? 0.25 : d.unit(); },
       [](Dice& d) { return d.chance(0.5) ? 0.25 : d.unit(); }},
      // Samples midway between values: equal distances on both sides.
      {"equal distances on both sides",
       [](Dice& d) { return d.pick<double>({0.0, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0}); },
       [](Dice& d) { return d.pick<double>({2.0, 1.5, 2.5, 1.25, 2.0}); }},
      // Tiny values far from the samples: their differences to a sample
      // round alike, so a few (or thousands of) values share one distance.
      {"a few values of one distance",
       [](Dice& d) { return d.chance(0.5) ? static_cast<double>(1 + d.below(5)) * 1e-20
                                          : 1e8 + 1e6 * d.unit(); },
       [](Dice& d) { return 1e8 + 1e6 * d.unit(); }},
      {"many values of one distance",
       [](Dice& d) { return d.chance(0.5) ? static_cast<double>(1 + d.below(3000)) * 1e-20
                                          : 1e8 + 1e6 * d.unit(); },
       [](Dice& d) { return 1e8 + 1e6 * d.unit(); }},
      // The same right of the samples, where a run is searched the other way.
      {"many values of one distance right of the sample",
       [](Dice& d) { return d.chance(0.5) ? -static_cast<double>(1 + d.below(3000)) * 1e-20
                                          : -1e8 - 1e6 * d.unit(); },
       [](Dice& d) { return -1e8 - 1e6 * d.unit(); }},
  };
  FileDice d(4242);
  for (const Shape& shape : shapes) {
    for (const bool moving : {false, true}) {
      for (const Comparison how : {Comparison::GM, Comparison::MAX, Comparison::MIN}) {
        // The walk serves MAX and MIN only for a driver that loses cells.
        if (how != Comparison::GM && !moving) continue;
        const std::size_t rows = 4000;
        ChoiceCase c;
        c.how = how;
        c.m = Matrix{rows, 2, std::vector<double>(rows * 2)};
        for (std::size_t r = 0; r < rows; ++r) {
          c.m.at(r, 0) = d.chance(0.05) ? qnan : shape.value(d);
          c.m.at(r, 1) = shape.value(d);
        }
        c.present_col = 0;
        c.value_col = moving ? 1 : 0;
        std::size_t candidates = 0;
        for (std::size_t r = 0; r < rows; ++r) candidates += !std::isnan(c.m.at(r, 0));
        const std::size_t count = candidates * 3 / 4;
        for (std::size_t j = 0; j < count; ++j) {
          c.samples.push_back(shape.sample(d));
          c.passes.push_back(j);
        }
        if (moving) {
          for (std::size_t r = 0; r < rows; ++r)
            if (d.chance(0.4)) c.lost_rows.push_back(static_cast<std::uint32_t>(r));
          for (std::size_t i = 0; i < c.lost_rows.size(); ++i)
            std::swap(c.lost_rows[i], c.lost_rows[i + d.below(c.lost_rows.size() - i)]);
          for (std::size_t i = 0; i < c.lost_rows.size(); ++i) c.lost_passes.push_back(i / 2);
        }
        SCOPED_TRACE(std::string(shape.name) + (moving ? ", moving driver" : "") + ", how " +
                     std::to_string(static_cast<int>(how)));
        const std::vector<std::uint32_t> expected = scan_choices(c, count);
        ASSERT_EQ(expected.size(), count);
        const ColumnJob<std::uint32_t> job = job_of(c, count);
        EXPECT_EQ(choose_rows(c.m, job, {}, how, true), expected);
      }
    }
  }
}

TEST(ColumnWalk, GmRunsOfEqualDistanceTakeTheEarliestRow) {
  // Sample 2: values 1 and 3 are both at distance 1, so rows holding either
  // form one run; the earliest row of the run goes first whatever its side.
  const Matrix m = column({3, 1, 3, 1, 2.5, 0});
  ColumnJob<std::uint32_t> job;
  job.count = 6;
  const std::vector<double> samples(6, 2.0);
  job.samples = samples;
  EXPECT_EQ(choose_rows(m, job, {}, Comparison::GM, true),
            (std::vector<std::uint32_t>{4, 0, 1, 2, 3, 5}));
  // Sample +inf: every finite value is at distance +inf, but +inf - +inf is
  // the default NaN, which on x86-64 has the sign bit set: the smallest of all
  // in the total order.
  const Matrix with_inf = column({5, inf, -inf, inf});
  job.count = 4;
  const std::vector<double> at_inf(4, inf);
  job.samples = at_inf;
  EXPECT_EQ(choose_rows(with_inf, job, {}, Comparison::GM, true),
            (std::vector<std::uint32_t>{1, 3, 0, 2}));
}
