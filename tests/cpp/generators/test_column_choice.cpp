// The whole-call choices of one column against choose_cell_scan repeated
// pass by pass, and the two structures underneath: the position set and the
// key sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "float_bits.hpp"
#include "generators/column_choice.hpp"
#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "helpers.hpp"
#include "kernels/position_set.hpp"
#include "kernels/rank_select.hpp"
#include "reference/column_choice.hpp"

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

TEST(PositionSet, NextAndPrevMatchAnOrderedSet) {
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 4101u, 300000u}) {
    FileDice d(n);
    PositionSet set(n, n % 2 == 1);
    std::set<std::size_t> model;
    if (n % 2 == 1)
      for (std::size_t i = 0; i < n; ++i) model.insert(i);
    for (int step = 0; step < 4000 && n > 0; ++step) {
      const std::size_t i = d.below(n);
      if (d.chance(0.5)) {
        set.erase(i);
        model.erase(i);
      } else {
        set.insert(i);
        model.insert(i);
      }
      ASSERT_EQ(set.contains(i), model.count(i) == 1);
      const std::size_t q = d.below(n + 2);
      const auto after = model.lower_bound(q);
      ASSERT_EQ(set.next(q), after == model.end() ? PositionSet::npos : *after) << n << " " << q;
      ASSERT_EQ(set.prev(q), after == model.begin() ? PositionSet::npos : *std::prev(after))
          << n << " " << q;
    }
    EXPECT_EQ(set.next(n), PositionSet::npos);
    EXPECT_EQ(set.prev(0), PositionSet::npos);
  }
  // Emptied in a sweep from both ends, the summary levels must follow.
  PositionSet set(5000);
  for (std::size_t i = 0; i < 2500; ++i) {
    set.erase(i);
    set.erase(4999 - i);
    if (i < 2499) {
      EXPECT_EQ(set.next(0), i + 1);
      EXPECT_EQ(set.prev(5000), 4998 - i);
    }
  }
  EXPECT_EQ(set.next(0), PositionSet::npos);
  EXPECT_EQ(set.prev(5000), PositionSet::npos);
}

TEST(SortByKey, AscendingAndStableForEveryDigit) {
  for (std::size_t n : {0u, 1u, 200u, 257u, 5000u}) {
    FileDice d(n + 7);
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint32_t> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Few distinct keys spread over all eight digits, so ties are common
      // and some digits are the same for all keys.
      keys[i] = d.pick<std::uint64_t>({0, 1, 0xFF00, UINT64_C(0x8000000000000000),
                                       UINT64_C(0x7FF8000000000000), ~std::uint64_t{0}, 0x1234});
      rows[i] = static_cast<std::uint32_t>(i);
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> expected(n);
    for (std::size_t i = 0; i < n; ++i) expected[i] = {keys[i], rows[i]};
    std::sort(expected.begin(), expected.end());  // rows ascending among equal keys
    sort_by_key(keys, rows);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(keys[i], expected[i].first);
      ASSERT_EQ(rows[i], expected[i].second);
    }
  }
}

// Keys of doubles take the bucket sort by value where they spread and the
// radix sort otherwise; either way the same order as a full stable sort.
TEST(SortValuesByKey, MatchesAStableSortForEveryShapeOfData) {
  FileDice d(31);
  const auto normal = [&] { return std::sqrt(-2.0 * std::log(1.0 - d.unit())) * std::cos(6.283 * d.unit()); };
  const std::vector<std::pair<const char*, std::function<double(std::size_t)>>> kinds = {
      {"normal", [&](std::size_t) { return normal(); }},
      {"uniform", [&](std::size_t) { return d.unit(); }},
      {"heavy tail", [&](std::size_t) { return std::exp(8.0 * normal()); }},
      {"ties and both zeros",
       [&](std::size_t) { return d.chance(0.3) ? -0.0 : std::floor(3.0 * normal()); }},
      {"squared distances that round together",
       [&](std::size_t) { return 1e9 + static_cast<double>(d.below(8)) * 1.1920928955078125e-7; }},
      {"one bunch and a spread", [&](std::size_t) { return d.chance(0.9) ? 1.0 : normal(); }},
      {"a few bunches", [&](std::size_t) { return static_cast<double>(d.below(4)) + 1e-9 * d.unit(); }},
      {"zeros and the smallest subnormal",
       [&](std::size_t) { return d.chance(0.5) ? -0.0 : d.chance(0.5) ? 0.0 : 4.9e-324; }},
      {"an infinity", [&](std::size_t r) { return r == 77 ? -inf : normal(); }},
      {"a NaN", [&](std::size_t r) { return r == 4000 ? qnan : d.unit(); }},
      {"tiny range", [&](std::size_t) { return 1.0 + 1e-15 * static_cast<double>(d.below(1000)); }},
      {"a range of a few hundred smallest normals",
       [&](std::size_t) { return 1e-303 * (1.0 + d.unit()); }},
      // Crowded cells of the finer deal: one value (rounded data), a few
      // values with both zeros, many values closer than a cell.
      {"rounded to two decimals", [&](std::size_t) { return std::round(100.0 * normal()) / 100.0; }},
      {"both zeros crowded among a spread",
       [&](std::size_t) { return d.chance(0.1) ? d.pick<double>({0.0, -0.0, 1e-300}) : normal(); }},
      {"many values within one cell",
       [&](std::size_t) {
         return d.chance(0.1) ? 1.0 + 1e-12 * static_cast<double>(d.below(20)) : normal();
       }},
  };
  for (const auto& [name, value] : kinds) {
    for (const std::size_t n : {100u, 4096u, 70000u}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(n));
      std::vector<std::uint64_t> keys(n);
      std::vector<std::uint32_t> rows(n);
      for (std::size_t r = 0; r < n; ++r) {
        keys[r] = order_key(value(r));
        // Rows ascending with gaps, as the candidates of a column come.
        rows[r] = static_cast<std::uint32_t>(3 * r + 1);
      }
      std::vector<std::pair<std::uint64_t, std::uint32_t>> expected(n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = {keys[i], rows[i]};
      std::sort(expected.begin(), expected.end());  // rows ascending among equal keys
      sort_values_by_key(keys, rows);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(keys[i], expected[i].first) << i;
        ASSERT_EQ(rows[i], expected[i].second) << i;
      }
    }
  }
}

TEST(RankSelect, KeysAtRanksWithTheCountBelow) {
  FileDice d(99);
  for (std::size_t n : {1u, 5u, 3000u}) {
    std::vector<std::uint64_t> keys(n);
    for (auto& k : keys) {
      // Crowded in few buckets and spread over many, with repeats.
      k = d.chance(0.5) ? UINT64_C(0x3FF0000000000000) + d.below(50)
                        : static_cast<std::uint64_t>(d.below(1000)) << 52;
    }
    std::vector<std::uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    RankSelect select;
    select.count(keys);
    for (std::size_t rank = 0; rank < n; rank += 1 + n / 50) {
      const RankSelect::Found f = select.at(keys, rank);
      ASSERT_EQ(f.key, sorted[rank]) << n << " " << rank;
      EXPECT_EQ(f.smaller,
                static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), f.key) -
                                         sorted.begin()));
    }
  }
}

namespace {

struct Case {
  Matrix m;
  FixedColumns fixed;
  std::size_t present_col = 0, value_col = 0;
  Comparison how = Comparison::MAX;
  std::vector<double> samples;
  // The value column losing cells: row and the pass after which it reads NaN.
  std::vector<std::uint32_t> lost_rows;
  std::vector<std::uint64_t> lost_passes, passes;
};

// The plain way: before each choice apply the losses of earlier passes, scan,
// remove the chosen cell.
// The job of a case's first `count` choices, reading its lists.
ColumnJob<std::uint32_t> job_of(const Case& c, std::size_t count) {
  ColumnJob<std::uint32_t> job;
  job.present_col = c.present_col;
  job.value_col = c.value_col;
  job.count = count;
  job.samples = c.samples;
  job.passes = c.passes;
  job.lost_rows = c.lost_rows;
  job.lost_passes = c.lost_passes;
  return job;
}

// A column ranked by another (a MAR driver) ranks its values missing from the
// start apart from those lost on the way.
std::vector<std::uint32_t> scan_choices(Case c, std::size_t count) {
  std::vector<std::uint32_t> out;
  std::size_t lost = 0;
  const Matrix start = c.m;
  for (std::size_t j = 0; j < count; ++j) {
    while (lost < c.lost_rows.size() && c.lost_passes[lost] < c.passes[j])
      c.m.at(c.lost_rows[lost++], c.value_col) = qnan;
    const double s = c.how == Comparison::GM ? c.samples[j] : 0.0;
    const auto cell =
        c.value_col == c.present_col
            ? gw_ref::choose_cell_scan(c.m, c.present_col, c.value_col, c.fixed, c.how, s)
            : gw_ref::choose_driven_cell(c.m, start, c.present_col, c.value_col, c.how, s);
    if (!cell) break;
    out.push_back(static_cast<std::uint32_t>(cell->row));
    c.m.at(cell->row, cell->col) = qnan;
  }
  return out;
}

}  // namespace

TEST(ChooseRows, SameRowsAsTheScanPassByPass) {
  std::size_t moving_cases = 0, long_cases = 0;
  for (std::uint64_t seed = 0; seed < 1200; ++seed) {
    FileDice d(seed);
    Case c;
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

// Columns long enough for the one-pass selection around a sample, with data
// that suits it and data that defeats it (a pattern in step with the sample,
// mostly missing cells, few distinct values): the rows are those of a full
// sort by (order, row) every time.
TEST(ChooseRows, LongSteadyColumnsMatchAFullSort) {
  FileDice d(2024);
  int cases = 0;
  for (const std::size_t rows : {65536u, 70001u, 150000u}) {
    for (int data = 0; data < 5; ++data) {
      Matrix m{rows, 2, std::vector<double>(rows * 2)};
      for (std::size_t r = 0; r < rows; ++r) {
        double v = 0.0;
        switch (data) {
          case 0: v = (d.unit() - 0.5) * 1e3; break;                      // continuous
          case 1: v = static_cast<double>(d.below(7)); break;             // many ties
          case 2: v = r % (rows / 4096) == 0 ? 0.0 : 1.0 + d.unit(); break;  // in step
          case 3: v = d.chance(0.97) ? qnan : d.unit(); break;            // mostly missing
          default: v = r < rows / 2 ? d.unit() : 5.0 + d.unit(); break;   // two halves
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
        const double sample = 0.3;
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
        for (const std::size_t count : {std::size_t{1}, n / 5, n / 2, n - 1, n}) {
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

// Columns built of ties, long enough that runs of one value hold thousands
// of rows: the walk takes a run of one value by its first row still there,
// walks a run of a few values of one distance value by value, and hands a
// run of many values to the tree. Every shape against the scan, choice by
// choice, with a sample per choice and with a driver that loses cells.
TEST(ChooseRows, TiedColumnsMatchTheScan) {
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
  };
  FileDice d(4242);
  for (const Shape& shape : shapes) {
    for (const bool moving : {false, true}) {
      for (const Comparison how : {Comparison::GM, Comparison::MAX, Comparison::MIN}) {
        // The walk serves MAX and MIN only for a driver that loses cells.
        if (how != Comparison::GM && !moving) continue;
        const std::size_t rows = 4000;
        Case c;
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

// GM without spread around a mean of zero draws zeros of either sign; they
// rank every value alike, so such samples take the selection of one sample
// and give the scan's rows, on a long column of ties and both zeros.
TEST(ChooseRows, ZeroSamplesOfEitherSignRankAlike) {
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
  Case c;
  c.how = Comparison::GM;
  c.m = Matrix{3000, 1, std::vector<double>(m.cells().begin(), m.cells().begin() + 3000)};
  c.samples.assign(samples.begin(), samples.begin() + 2000);
  job.count = 2000;
  job.samples = c.samples;
  EXPECT_EQ(choose_rows(c.m, job, {}, Comparison::GM, true), scan_choices(c, 2000));
}

TEST(ChooseRows, GmRunsOfEqualDistanceTakeTheEarliestRow) {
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

TEST(ChooseRows, TooManyChoicesIsAnInternalFailure) {
  const Matrix m = column({1, qnan, 2});
  ColumnJob<std::uint32_t> job;
  job.count = 3;
  EXPECT_THROW(choose_rows(m, job, {}, Comparison::MAX, false), InternalFailure);
}
