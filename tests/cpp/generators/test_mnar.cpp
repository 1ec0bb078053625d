#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "generators/mnar.hpp"
#include "helpers.hpp"
#include "reference/column_choice.hpp"
#include "reference/generators.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// The fixed columns a fresh object with this seed draws first.
FixedColumns fixed_for(std::uint64_t seed, std::size_t rows, std::size_t cols, const Mode& mode,
                       RandomSource* after = nullptr) {
  RandomSource rng = expand_seed(seed);
  const std::size_t shape[] = {rows, cols};
  FixedColumns fixed = fix(shape, rng, mode);
  if (after) *after = rng;
  return fixed;
}

}  // namespace

TEST(MnarDrop, NoTargetDrawsOnlyTheFixedColumns) {
  for (const Mode& mode : {Mode{mode::GM{}}, Mode{mode::MAX{}}, Mode{mode::BLOCK{}},
                           Mode{mode::BLOB{}}}) {
    for (double rate : {0.0, -0.1, qnan}) {
      Mnar mnar{mode, 0.8, expand_seed(21)};
      Matrix m = filled(7, 4);
      const Matrix before = m;
      RandomSource expected;
      fixed_for(21, 7, 4, mode, &expected);
      ASSERT_TRUE(drop_in_place(mnar, m, rate, {}).has_value());
      EXPECT_TRUE(same_bits(m, before));
      EXPECT_TRUE(same_stream(mnar.rng, expected)) << mode_name(mode) << " " << rate;
    }
  }
  // BLOCK fixes its column with one draw even when there are no rows, and the
  // next call sees that draw.
  Mnar block{mode::BLOCK{}, 0.8, expand_seed(21)};
  Matrix no_rows{0, 3, {}};
  RandomSource expected = expand_seed(21);
  uniform_below(expected, 3);
  ASSERT_TRUE(drop_in_place(block, no_rows, 0.5, {}).has_value());
  EXPECT_TRUE(same_stream(block.rng, expected));
}

TEST(MnarDrop, CapWarningAndTargetCount) {
  Recorder r;
  Mnar mnar{mode::MAX{}, 0.8, expand_seed(5)};
  Matrix m = filled(10, 4);
  ASSERT_TRUE(drop_in_place(mnar, m, 0.9, r.sink()).has_value());
  EXPECT_EQ(r.seen, (std::vector<Warning>{RateCapped{0.6000000000000001}}));
  EXPECT_EQ(count_nan(m), 25u);

  Recorder one;
  Mnar single{mode::MIN{}, 0.8, expand_seed(5)};
  Matrix col = filled(6, 1);
  const Matrix before = col;
  ASSERT_TRUE(drop_in_place(single, col, 0.5, one.sink()).has_value());
  EXPECT_TRUE(same_bits(col, before));
  EXPECT_EQ(one.seen, (std::vector<Warning>{RateCapped{0.0}}));
}

TEST(MnarDrop, ValueModesPickTheirCellAndSpareFixedOnes) {
  // One cell per column (T = cols): each column loses exactly the cell its
  // mode picks among the rows that are not fixed.
  const std::vector<double> col0 = {1, 5, 5, 2}, col1 = {3, 1, 1, 8};
  struct Case {
    Mode mode;
    std::size_t expected_row[2];  // with no fixed cell in the way
  };
  const Case cases[] = {
      {mode::MAX{}, {1, 3}},
      {mode::MIN{}, {0, 1}},
      {mode::GM{}, {1, 0}},  // medians 3.5 and 2: 5 (row 1) and 3 (row 0) are nearest
  };
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    const FixedColumns fixed = fixed_for(seed, 4, 2, mode::MAX{});
    // A column fixed in every row would leave its cell to a second pass.
    if (std::count(fixed.begin(), fixed.end(), fixed[0]) == 4) continue;
    for (const Case& c : cases) {
      Mnar mnar{c.mode, 2.0, expand_seed(seed)};  // cap 1.0: rate 0.25 gives T = 2
      Matrix m = Matrix::zeros(4, 2);
      for (std::size_t i = 0; i < 4; ++i) {
        m.at(i, 0) = col0[i];
        m.at(i, 1) = col1[i];
      }
      ASSERT_TRUE(drop_in_place(mnar, m, 0.25, {}).has_value());
      for (std::size_t col = 0; col < 2; ++col) {
        const std::vector<double>& values = col == 0 ? col0 : col1;
        // Reference: best non-fixed row by the mode's comparison.
        Matrix single{4, 1, values};
        FixedColumns own(4);
        for (std::size_t r = 0; r < 4; ++r) own[r] = fixed[r] == col ? 0 : 1;
        const double sample = std::holds_alternative<mode::GM>(c.mode) ? (col == 0 ? 3.5 : 2.0) : 0.0;
        const auto cell = gw_ref::choose_cell_scan(single, 0, 0, own, *comparison_for(c.mode), sample);
        ASSERT_TRUE(cell.has_value());
        if (fixed[c.expected_row[col]] != col) {
          EXPECT_EQ(cell->row, c.expected_row[col]);
        }
        for (std::size_t r = 0; r < 4; ++r)
          EXPECT_EQ(std::isnan(m.at(r, col)), r == cell->row)
              << mode_name(c.mode) << " seed " << seed << " col " << col << " row " << r;
      }
    }
  }
}

TEST(MnarDrop, SecondPassPicksColumnsByReservoir) {
  // 1000 x 3, T = 5: all three columns without a draw, then two of three.
  Mnar mnar{mode::MAX{}, 0.8, expand_seed(9)};
  Matrix m = filled(1000, 3);
  RandomSource expected;
  fixed_for(9, 1000, 3, mode::MAX{}, &expected);
  ASSERT_TRUE(drop_in_place(mnar, m, 0.0016, {}).has_value());
  EXPECT_EQ(count_nan(m), 5u);
  const std::vector<std::size_t> second = gw_ref::reservoir_pick(expected, 0, 3, 2);
  EXPECT_TRUE(same_stream(mnar.rng, expected));
  for (std::size_t c = 0; c < 3; ++c) {
    std::size_t holes = 0;
    for (std::size_t r = 0; r < 1000; ++r) holes += std::isnan(m.at(r, c)) ? 1 : 0;
    const bool picked = c == second[0] || c == second[1];
    EXPECT_EQ(holes, picked ? 2u : 1u) << c;
  }
}

TEST(MnarDrop, MissingValuesAndEmptyDataDoNotFail) {
  struct Case {
    const char* name;
    Mode mode;
    Matrix data;
    std::size_t holes;  // new holes at rate 0.5, K = 1
  };
  const Case cases[] = {
      // The distribution comes from the present values.
      {"NaN in a chosen column", mode::GM{}, matrix({{1, 2}, {qnan, 3}, {2, 4}, {3, 5}}), 4},
      {"infinity under var 0", mode::GM{}, matrix({{1, 2}, {inf, 3}, {2, 4}, {3, 5}}), 4},
      {"GM without rows", mode::GM{}, Matrix{0, 2, {}}, 0},
      {"no columns", mode::MAX{}, Matrix{3, 0, {}}, 0},
      {"no columns in BLOCK", mode::BLOCK{}, Matrix{0, 0, {}}, 0},
      {"rows but no columns in BLOCK", mode::BLOCK{}, Matrix{3, 0, {}}, 0},
  };
  for (const Case& c : cases) {
    Mnar mnar{c.mode, 1.0, expand_seed(2)};
    Matrix m = c.data;
    const std::size_t before = count_nan(m);
    ASSERT_TRUE(drop_in_place(mnar, m, 0.5, {}).has_value()) << c.name;
    EXPECT_EQ(count_nan(m) - before, c.holes) << c.name;
  }
  // Without columns no fixed column is drawn.
  Mnar mnar{mode::MAX{}, 1.0, expand_seed(2)};
  Matrix none{3, 0, {}};
  ASSERT_TRUE(drop_in_place(mnar, none, 0.5, {}).has_value());
  EXPECT_TRUE(same_stream(mnar.rng, expand_seed(2)));
}

TEST(MnarDrop, CannotRemoveMoreWhenNothingIsLeft) {
  // K = 1 on 3 x 10: T = 21, while only 20 cells are not fixed.
  struct Case {
    Mode mode;
    std::size_t removed;
  };
  const Case cases[] = {
      {mode::MAX{}, 20}, {mode::MIN{}, 20}, {mode::GM{0.5, 0.2}, 20},
      {mode::BLOCK{}, 20}, {mode::BLOB{1}, 0},
  };
  for (const Case& c : cases) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      Mnar mnar{c.mode, 1.0, expand_seed(seed)};
      Matrix m = filled(10, 3);
      const auto result = drop_in_place(mnar, m, 0.9, {});
      ASSERT_TRUE(holds<CannotRemoveMore>(result)) << mode_name(c.mode);
      const auto& e = std::get<CannotRemoveMore>(result.error());
      EXPECT_EQ(e.requested, 21u);
      EXPECT_EQ(e.removed, c.removed) << mode_name(c.mode);
    }
  }
  // Cells already missing leave fewer candidates: here the cells of columns 0
  // and 1 that are not fixed.
  const FixedColumns fixed = fixed_for(4, 4, 4, mode::MAX{});
  std::size_t candidates = 0;
  for (std::size_t r = 0; r < 4; ++r) candidates += 2 - (fixed[r] < 2 ? 1 : 0);
  Mnar holes{mode::MAX{}, 0.8, expand_seed(4)};
  Matrix m = filled(4, 4);
  for (std::size_t r = 0; r < 4; ++r) m.at(r, 2) = m.at(r, 3) = qnan;
  const auto result = drop_in_place(holes, m, 0.6, {});
  ASSERT_TRUE(holds<CannotRemoveMore>(result));
  const auto& e = std::get<CannotRemoveMore>(result.error());
  EXPECT_EQ(e.requested, 10u);
  EXPECT_EQ(e.removed, candidates);
  EXPECT_EQ(count_nan(m), 8u + candidates);
}

TEST(MnarDrop, NanSamplesTakeTheFirstCandidate) {
  // Column 0's centre and width are infinite, so about half its draws are
  // NaN; a NaN sample is as far from every value, so the earliest candidate
  // goes. Once the free cells are gone the call gives up.
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    Mnar risky{mode::GM{0.5, 1.0}, inf, expand_seed(seed)};
    Matrix m = matrix({{inf, 1}, {inf, 2}, {inf, 3}, {1, 4}});
    const auto result = drop_in_place(risky, m, 0.625, {});
    ASSERT_TRUE(holds<CannotRemoveMore>(result)) << seed;
    EXPECT_EQ(std::get<CannotRemoveMore>(result.error()).removed, 4u);

    Mnar fast{mode::GM{0.5, 1.0}, 1.0, expand_seed(seed)};
    Mnar plain{mode::GM{0.5, 1.0}, 1.0, expand_seed(seed)};
    Matrix a = matrix({{inf, 1}, {inf, 2}, {inf, 3}, {1, 4}, {inf, 5}, {2, 6}});
    Matrix b = a;
    ASSERT_TRUE(drop_in_place(fast, a, 0.5, {}).has_value()) << seed;
    ASSERT_TRUE(gw_ref::mnar_drop(plain, b, 0.5, {}).has_value()) << seed;
    EXPECT_TRUE(same_bits(a, b)) << seed;
    EXPECT_TRUE(same_stream(fast.rng, plain.rng)) << seed;
  }
}
