// The selection: columns whose order never changes, long enough for the
// one pass around a sample and for the count by buckets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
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
  explicit FileDice(std::uint64_t seed) : Dice(seed ^ 0x5E1EC7ULL) {}
};

}  // namespace

// Columns long enough for the one-pass selection around a sample, with data
// that suits it and data that defeats it (a pattern in step with the sample,
// mostly missing cells, few distinct values, one value through most of the
// column with the count-th order before, inside and past its run, a run at
// one end of the bracket, and two runs meeting at the count-th order): the
// rows are those of a full sort by (order, row) every time.
TEST(ColumnSelect, LongSteadyColumnsMatchAFullSort) {
  FileDice d(2024);
  int cases = 0;
  for (const std::size_t rows : {65536u, 70001u, 150000u}) {
    for (int data = 0; data < 9; ++data) {
      Matrix m{rows, 2, std::vector<double>(rows * 2)};
      for (std::size_t r = 0; r < rows; ++r) {
        double v = 0.0;
        switch (data) {
          case 0: v = (d.unit() - 0.5) * 1e3; break;                      // continuous
          case 1: v = static_cast<double>(d.below(7)); break;             // many ties
          case 2: v = r % (rows / 4096) == 0 ? 0.0 : 1.0 + d.unit(); break;  // in step
          case 3: v = d.chance(0.97) ? qnan : d.unit(); break;            // mostly missing
          case 4: v = r < rows / 2 ? d.unit() : 5.0 + d.unit(); break;    // two halves
          case 5: v = d.chance(0.9) ? 0.3 : d.unit() * 4.0 - 2.0; break;  // mostly one
          case 6: v = d.chance(0.45) ? 0.3 : 0.3 + d.unit(); break;       // a run at one end
          case 7: v = d.chance(0.3) ? 0.7 : d.unit(); break;  // a run just past half the rows
          default: v = static_cast<double>(d.below(10)); break;           // digits
        }
        m.at(r, 0) = v;
        m.at(r, 1) = d.chance(0.1) ? qnan : 1.0;
      }
      std::vector<std::size_t> fixed;
      if (data == 4)
        for (std::size_t r = 0; r < rows; ++r) fixed.push_back(d.below(2));
      std::vector<std::size_t> candidates;
      for (std::size_t r = 0; r < rows; ++r)
        if (!std::isnan(m.at(r, 0)) && (fixed.empty() || fixed[r] != 0)) candidates.push_back(r);
      const std::size_t n = candidates.size();
      for (const Comparison how : {Comparison::MAX, Comparison::MIN, Comparison::GM}) {
        // Around 4 the digits pair up by distance, a fifth of the rows a
        // distance, and half the count ends where two such runs meet.
        const double sample = data == 8 ? 4.0 : 0.3;
        auto order = [&](std::size_t r) {
          const double v = m.at(r, 0);
          switch (how) {
            case Comparison::MAX: return ~order_key(v);
            case Comparison::MIN: return order_key(v);
            default: return order_key((v - sample) * (v - sample));
          }
        };
        std::vector<std::pair<std::uint64_t, std::size_t>> sorted;
        for (const std::size_t r : candidates) sorted.push_back({order(r), r});
        std::sort(sorted.begin(), sorted.end());
        for (const std::size_t count :
             {std::size_t{1}, n / 5, n * 9 / 20, n / 2, n * 19 / 20, n - 1, n}) {
          if (count == 0) continue;
          std::vector<std::uint32_t> expected;
          for (std::size_t i = 0; i < count; ++i)
            expected.push_back(static_cast<std::uint32_t>(sorted[i].second));
          std::sort(expected.begin(), expected.end());
          ColumnJob<std::uint32_t> job;
          job.count = count;
          job.samples = std::span<const double>(&sample, 1);
          auto got = choose_rows(m, job, fixed, how, false);
          std::sort(got.begin(), got.end());
          ASSERT_EQ(got, expected) << "rows " << rows << " data " << data << " how "
                                   << static_cast<int>(how) << " count " << count;
          ++cases;
        }
      }
    }
  }
  EXPECT_GT(cases, 200);
}

// GM without spread around a mean of zero draws zeros of either sign; they
// rank every value alike, so such samples take the selection of one sample
// and give the scan's rows, on a long column of ties and both zeros.
TEST(ColumnSelect, ZeroSamplesOfEitherSignRankAlike) {
  FileDice d(77);
  const std::size_t rows = 70000;
  Matrix m{rows, 1, std::vector<double>(rows)};
  for (std::size_t r = 0; r < rows; ++r)
    m.at(r, 0) = d.pick<double>({0.0, -0.0, 0.5, -0.5, 1.0, 3.0, -2.0, 1e-300});
  // +0 - (+0) is +0, -0 - (+0) is -0, -0 - (-0) is +0: squares all +0.
  for (const double x : {0.0, -0.0, 0.5, -0.5, 1e-300, inf})
    EXPECT_EQ(std::bit_cast<std::uint64_t>((x - 0.0) * (x - 0.0)),
              std::bit_cast<std::uint64_t>((x + 0.0) * (x + 0.0)));
  std::vector<double> samples(rows / 2);
  for (double& s : samples) s = d.chance(0.5) ? 0.0 : -0.0;
  // The scan's order with each sample: (distance, row), whichever zero.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  for (std::size_t r = 0; r < rows; ++r) {
    const double v = m.at(r, 0);
    order.push_back({order_key((v - 0.0) * (v - 0.0)), static_cast<std::uint32_t>(r)});
  }
  std::sort(order.begin(), order.end());
  std::vector<std::uint32_t> expected;
  for (std::size_t j = 0; j < samples.size(); ++j) expected.push_back(order[j].second);
  ColumnJob<std::uint32_t> job;
  job.count = samples.size();
  job.samples = samples;
  EXPECT_EQ(choose_rows(m, job, {}, Comparison::GM, true), expected);
  // And pass by pass on a shorter stretch of the same column.
  ChoiceCase c;
  c.how = Comparison::GM;
  c.m = Matrix{3000, 1, std::vector<double>(m.cells().begin(), m.cells().begin() + 3000)};
  c.samples.assign(samples.begin(), samples.begin() + 2000);
  job.count = 2000;
  job.samples = c.samples;
  EXPECT_EQ(choose_rows(c.m, job, {}, Comparison::GM, true), scan_choices(c, 2000));
}
