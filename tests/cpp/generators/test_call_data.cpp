#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generators/call_data.hpp"
#include "generators/column_copy.hpp"
#include "generators/mar.hpp"
#include "generators/mnar.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// A matrix of the data's shape whose cells hold a value no call writes, so
// that a cell the call leaves unwritten shows.
Matrix unwritten_like(const Matrix& data) {
  Matrix m = Matrix::unwritten(data.rows(), data.cols());
  for (double& v : m.cells()) v = -12345.0;
  return m;
}

struct Case {
  std::size_t rows, cols;
  double missing, rate;
};

const std::vector<Case> cases = {
    {300, 5, 0.1, 0.3}, {300, 5, 0.0, 0.7}, {300, 5, 0.2, 0.0}, {64, 1, 0.0, 0.4},
    {65, 3, 0.5, 0.5},  {1, 4, 0.0, 0.9},   {0, 3, 0.0, 0.5},   {40, 2, 1.0, 0.5},
};

// The row-major matrix of a copy of every column in column order.
Matrix from_columns(const ColumnCopy& copy) {
  const std::size_t cols = copy.slot_of.size();
  Matrix m = Matrix::zeros(copy.rows, cols);
  for (std::size_t c = 0; c < cols; ++c) {
    EXPECT_EQ(copy.slot_of[c], c);
    for (std::size_t r = 0; r < copy.rows; ++r) m.at(r, c) = copy.column(c)[r];
  }
  return m;
}

// The result of a call, whichever way it holds it.
Matrix result_of(CallData& data) {
  return data.result_in_columns() ? from_columns(data.column_result()) : data.matrix();
}

// The call in place, with the data lent apart from the matrix, and with the
// data allowed to come back as columns (taken when `by_columns`, whenever
// holes are owed).
template <class Generator>
void expect_same_either_way(const Generator& fresh, const std::string& name, bool by_columns) {
  Dice dice(9);
  std::size_t taken = 0;
  for (const Case& c : cases) {
    const Matrix data = random_matrix(dice, c.rows, c.cols, c.missing);
    Generator in_place = fresh, apart = fresh, columned = fresh;
    Matrix a = data;
    CallData lent(unwritten_like(data), data.cells());
    CallData by_column{Matrix(data)};
    by_column.allow_column_result();
    const auto ra = drop_in_place(in_place, a, c.rate, {});
    const auto rb = drop(apart, lent, c.rate, {});
    const auto rd = drop(columned, by_column, c.rate, {});
    const std::string where = name + " " + std::to_string(c.rows) + "x" +
                              std::to_string(c.cols) + " rate " + std::to_string(c.rate);
    ASSERT_EQ(ra.has_value(), rb.has_value()) << where;
    EXPECT_FALSE(lent.result_in_columns()) << where;
    EXPECT_TRUE(same_bits(a, result_of(lent))) << where;
    EXPECT_TRUE(same_stream(in_place.rng, apart.rng)) << where;
    ASSERT_EQ(ra.has_value(), rd.has_value()) << where;
    if (by_column.result_in_columns()) ++taken;
    EXPECT_TRUE(by_columns || !by_column.result_in_columns()) << where;
    EXPECT_TRUE(same_bits(a, result_of(by_column))) << where;
    EXPECT_TRUE(same_stream(in_place.rng, columned.rng)) << where;
  }
  if (by_columns) {
    EXPECT_GE(taken, 4u) << name;
  }
}

}  // namespace

// Data lent apart from the matrix (the value modes then use the matrix as
// scratch), or allowed back as columns (the value modes then give the
// matrix's memory up), gives the cells, outcome and stream of the same call
// in place.
TEST(CallData, SameAsTheCallInPlace) {
  const std::vector<Mode> mnar_modes = {mode::GM{}, mode::GM{0.3, 0.2}, mode::MAX{},
                                        mode::MIN{}, mode::BLOCK{},     mode::BLOB{}};
  for (const Mode& mode : mnar_modes)
    expect_same_either_way(Mnar{mode, 0.8, expand_seed(3)}, "MNAR " + std::string(mode_name(mode)),
                           !is_pattern(mode));
  const std::vector<Mode> mar_modes = {mode::GM{}, mode::GM{0.7, 0.1}, mode::MAX{}, mode::MIN{}};
  for (const Mode& mode : mar_modes)
    for (double k : {0.8, 0.3})
      expect_same_either_way(Mar{mode, k, expand_seed(4)},
                             "MAR " + std::string(mode_name(mode)) + " K " + std::to_string(k),
                             true);
  // A negative K owes no hole: the data stays in the matrix.
  expect_same_either_way(Mar{mode::MAX{}, -1.0, expand_seed(4)}, "MAR MAX K -1", false);
}

// A warning may run code that changes the lender's cells: the call goes on
// with the cells as they were before it, already copied into the matrix.
TEST(CallData, LentCellsAreCopiedBeforeAWarning) {
  Dice dice(5);
  const Matrix data = random_matrix(dice, 200, 4, 0.1);
  for (const Mode& mode : std::vector<Mode>{mode::MAX{}, mode::GM{}, mode::BLOCK{}}) {
    Mnar in_place{mode, 0.8, expand_seed(6)}, apart = in_place;
    Matrix expected = data;
    Recorder seen;
    ASSERT_TRUE(drop_in_place(in_place, expected, 0.9, seen.sink()).has_value());
    ASSERT_EQ(seen.seen.size(), 1u);  // the rate is capped
    Matrix lender = data;
    CallData lent(unwritten_like(data), lender.cells());
    std::size_t warnings = 0;
    const Warn overwrite = [&](const Warning&) {
      ++warnings;
      for (double& v : lender.cells()) v = 7.0;
    };
    ASSERT_TRUE(drop(apart, lent, 0.9, overwrite).has_value());
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(same_bits(lent.matrix(), expected)) << mode_name(mode);
  }
}

// Taking the columns from a matrix gives the copy that copying them gives,
// also over stretches of rows that go back to the system one by one.
TEST(ColumnCopy, TakingTheColumnsCopiesThemAll) {
  Dice dice(2);
  for (const auto& [rows, cols] : std::vector<std::pair<std::size_t, std::size_t>>{
           {700'000, 3}, {5000, 7}, {1, 1}}) {
    Matrix m = random_matrix(dice, rows, cols, 0.1);
    const ColumnCopy copied = copy_all_columns(m);
    const ColumnCopy taken = take_all_columns(m);
    EXPECT_EQ(taken.slot_of, copied.slot_of);
    EXPECT_EQ(taken.present, copied.present);
    EXPECT_TRUE(same_bits(taken.data, copied.data)) << rows << "x" << cols;
  }
}
