/*
 * Runs drop with Mar and Mnar generators on small sine tables and checks the CallRecord it fills
 * against the holes that really appear in the data. The Mar tests vary the list of columns and the
 * Mnar test drives the rate over its cap. The last test takes columns out into a smaller table and
 * maps its holes back to the full one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "generators/mar.hpp"
#include "generators/mnar.hpp"
#include "generators/sub_table.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// Columns that move together, so each target has a clear driver.
Matrix related(std::size_t rows, std::size_t cols) {
  // Columns three apart share a frequency and differ by a phase of 3 radians, so columns 0 and 3
  // are almost exact opposites. No cell starts as NaN, so every NaN found after a call was made by
  // it.
  Matrix m = Matrix::unwritten(rows, cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      m.at(r, c) = std::sin(static_cast<double>(r * (c % 3 + 1)) + static_cast<double>(c));
  return m;
}

std::set<std::size_t> holed_columns(const Matrix& m) {
  std::set<std::size_t> out;
  for (std::size_t r = 0; r < m.rows(); ++r)
    for (std::size_t c = 0; c < m.cols(); ++c)
      if (std::isnan(m.at(r, c))) out.insert(c);
  return out;
}

}  // namespace

TEST(CallRecord, MarListingEveryColumnInOrderIsThePlainCall) {
  const Matrix data = related(40, 5);
  // The copy includes the generator state, so it has to be taken before either drop call advances
  // its stream.
  Mar plain{mode::GM{0.5, 0.0}, 0.8, expand_seed(4)}, listed = plain;
  CallData one(data), two(data);
  CallRecord record;
  const std::vector<std::size_t> all{0, 1, 2, 3, 4};
  ASSERT_TRUE(drop(plain, one, 0.3, {}).has_value());
  ASSERT_TRUE(drop(listed, two, 0.3, {}, &record, all).has_value());
  EXPECT_TRUE(same_bits(one.matrix(), two.matrix()));
  EXPECT_TRUE(same_stream(plain.rng, listed.rng));
  EXPECT_EQ(record.requested, static_cast<std::uint64_t>(std::ceil(0.3 * 200)));
  EXPECT_FALSE(record.capped);
  // Every target lost cells, and only the targets did.
  std::set<std::size_t> targets;
  for (const DriverPair& p : record.drivers) {
    targets.insert(p.target);
    EXPECT_NE(p.target, p.driver);
    EXPECT_FALSE(std::isnan(p.correlation));
  }
  EXPECT_EQ(holed_columns(two.matrix()), targets);
}

TEST(CallRecord, MarTargetsComeFromTheListedColumnsOnly) {
  for (const std::uint64_t seed : {1, 2, 3}) {
    Mar mar{mode::MAX{}, 0.8, expand_seed(seed)};
    CallData data(related(30, 6));
    CallRecord record;
    const std::vector<std::size_t> listed{4, 1};
    ASSERT_TRUE(drop(mar, data, 0.25, {}, &record, listed).has_value());
    EXPECT_EQ(record.requested, 15u);  // a quarter of the listed columns' 60 cells
    const std::set<std::size_t> holed = holed_columns(data.matrix());
    // An empty set would let the loop below pass without checking anything.
    EXPECT_FALSE(holed.empty());
    for (const std::size_t c : holed) EXPECT_TRUE(c == 4 || c == 1) << c;
    for (const DriverPair& p : record.drivers) EXPECT_TRUE(p.target == 4 || p.target == 1);
  }
}

TEST(CallRecord, MnarRecordsTheCap) {
  Mnar mnar{mode::MAX{}, 0.8, expand_seed(7)};
  CallData data(related(10, 4));
  CallRecord record;
  std::vector<Warning> warned;
  ASSERT_TRUE(
      drop(mnar, data, 0.9, [&](const Warning& w) { warned.push_back(w); }, &record).has_value());
  EXPECT_TRUE(record.capped);
  // The cap is written as the same double expression so that exact equality holds. It comes to
  // 0.6000000000000001, and times 40 cells that lies just above 24, so the ceiling asks for 25.
  EXPECT_EQ(record.rate, 0.8 - 0.8 / 4);
  EXPECT_EQ(record.requested, static_cast<std::uint64_t>(std::ceil((0.8 - 0.8 / 4) * 40)));
  ASSERT_EQ(warned.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<RateCapped>(warned[0]));
  EXPECT_EQ(std::get<RateCapped>(warned[0]).max_rate, record.rate);
  EXPECT_EQ(count_nan(data.matrix()), record.requested);
}

TEST(SubTable, ColumnsOutAndHolesBack) {
  Matrix table = filled(3, 4);  // 1..12 row by row
  const std::vector<std::size_t> columns{3, 1};
  const Matrix sub = column_table(table, columns);
  EXPECT_TRUE(same_bits(sub, matrix({{4, 2}, {8, 6}, {12, 10}})));
  // Bits run row by row: (2, 1) in a table two columns wide is bit 2 * 2 + 1 = 5.
  CellBits sub_holes = no_cells(3, 2);
  sub_holes.words[0] = 0b100001;  // (0, 0) and (2, 1) of the sub-table
  const CellBits holes = write_back(table, sub_holes, columns);
  EXPECT_TRUE(same_bits(table, matrix({{1, 2, 3, qnan}, {5, 6, 7, 8}, {9, qnan, 11, 12}})));
  // Sub-table column 0 stands for table column 3 and column 1 for column 1, so the bits become 0 *
  // 4 + 3 = 3 and 2 * 4 + 1 = 9.
  EXPECT_EQ(holes.words[0], (std::uint64_t{1} << 3) | (std::uint64_t{1} << 9));
  EXPECT_THROW(column_table(table, std::vector<std::size_t>{1, 1}), InternalFailure);
}
