#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "matrix.hpp"

using namespace gapwright;

TEST(Cells, LentBufferHoldsTheCellsAndCopiesGetTheirOwn) {
  std::vector<double> owner(6, -1.0);
  Matrix m{2, 3, Cells(6, CellAllocator<double>(owner.data(), owner.size()))};
  ASSERT_EQ(m.data.data(), owner.data());
  // Sizing leaves the cells as they were.
  EXPECT_EQ(owner, std::vector<double>(6, -1.0));
  m.at(1, 2) = 5.0;
  EXPECT_EQ(owner[5], 5.0);

  Matrix copy = m;
  EXPECT_NE(copy.data.data(), owner.data());
  EXPECT_EQ(std::vector<double>(copy.data.begin(), copy.data.end()), owner);
  copy.at(0, 0) = 7.0;
  EXPECT_EQ(owner[0], -1.0);

  Matrix moved = std::move(m);
  EXPECT_EQ(moved.data.data(), owner.data());
  // Another size is not the lent buffer's.
  moved.data.resize(12);
  EXPECT_NE(moved.data.data(), owner.data());
  EXPECT_EQ(moved.data[5], 5.0);
}

TEST(Cells, BuiltFromPlainValues) {
  const Matrix m{2, 2, std::vector<double>{1, 2, 3, 4}};
  EXPECT_EQ(m.at(1, 0), 3.0);
  const Matrix n{1, 2, {8, 9}};
  EXPECT_EQ(n.at(0, 1), 9.0);
}
