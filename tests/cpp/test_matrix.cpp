#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "matrix.hpp"

using namespace gapwright;

TEST(Matrix, LentCellsAreUsedInPlaceAndCopiesGetTheirOwn) {
  std::vector<double> owner(6, -1.0);
  Matrix m = Matrix::lent(2, 3, owner);
  ASSERT_EQ(m.cells().data(), owner.data());
  // Lending leaves the cells as they were.
  EXPECT_EQ(owner, std::vector<double>(6, -1.0));
  m.at(1, 2) = 5.0;
  EXPECT_EQ(owner[5], 5.0);

  Matrix copy = m;
  EXPECT_NE(copy.cells().data(), owner.data());
  EXPECT_EQ(std::vector<double>(copy.cells().begin(), copy.cells().end()), owner);
  copy.at(0, 0) = 7.0;
  EXPECT_EQ(owner[0], -1.0);

  // Copy assignment over a lent matrix gives it cells of its own too.
  Matrix other = Matrix::lent(2, 3, owner);
  other = copy;
  EXPECT_NE(other.cells().data(), owner.data());
  EXPECT_NE(other.cells().data(), copy.cells().data());
  other.at(0, 1) = 8.0;
  EXPECT_EQ(owner[1], -1.0);
}

TEST(Matrix, MoveHandsTheCellsOverAndLeavesAnEmptyMatrix) {
  std::vector<double> owner(6, 2.0);
  Matrix lent = Matrix::lent(3, 2, owner);
  Matrix moved = std::move(lent);
  EXPECT_EQ(moved.cells().data(), owner.data());
  EXPECT_EQ(moved.rows(), 3u);
  EXPECT_EQ(moved.cols(), 2u);
  // The moved-from matrix names no cells at all, so nothing written through
  // it, or through what it is given next, can reach the lender's buffer.
  EXPECT_EQ(lent.rows(), 0u);
  EXPECT_EQ(lent.cols(), 0u);
  EXPECT_TRUE(lent.cells().empty());
  lent = Matrix::zeros(3, 2);
  lent.at(2, 1) = 9.0;
  EXPECT_EQ(owner, std::vector<double>(6, 2.0));

  Matrix own{1, 2, {4, 5}};
  const double* cells = own.cells().data();
  Matrix target = Matrix::lent(3, 2, owner);
  target = std::move(own);
  EXPECT_EQ(target.cells().data(), cells);
  EXPECT_EQ(target.at(0, 1), 5.0);
  EXPECT_TRUE(own.cells().empty());
  EXPECT_EQ(owner, std::vector<double>(6, 2.0));
}

TEST(Matrix, BuiltFromValuesOrZeros) {
  const std::vector<double> values{1, 2, 3, 4};
  const Matrix m{2, 2, values};
  EXPECT_EQ(m.at(1, 0), 3.0);
  EXPECT_NE(m.cells().data(), values.data());
  const Matrix n{1, 2, {8, 9}};
  EXPECT_EQ(n.at(0, 1), 9.0);
  const Matrix z = Matrix::zeros(3, 4);
  EXPECT_EQ(std::vector<double>(z.cells().begin(), z.cells().end()), std::vector<double>(12, 0.0));
  EXPECT_EQ(Matrix::unwritten(5, 3).cells().size(), 15u);
  // No cells without rows or columns.
  EXPECT_TRUE(Matrix::zeros(0, 7).cells().empty());
  EXPECT_EQ(Matrix::zeros(0, 7).cols(), 7u);
}

TEST(Matrix, CellsThatDoNotFitTheShapeFail) {
  std::vector<double> five(5);
  EXPECT_THROW(Matrix(2, 3, five), InternalFailure);
  EXPECT_THROW(Matrix::lent(2, 3, five), InternalFailure);
  EXPECT_THROW(Matrix::zeros(std::size_t{1} << 33, std::size_t{1} << 33), InternalFailure);
}

// Large buffers take the huge-page road: still zero when asked, still
// holding what was written through growth and copies.
TEST(LargeMemory, LargeBuffersBehaveLikeSmallOnes) {
  const Matrix zeros = Matrix::zeros(1024, 1024);  // 8 MB
  for (const double v : zeros.cells()) ASSERT_EQ(v, 0.0);
  Matrix m = Matrix::unwritten(1024, 1024);
  for (std::size_t i = 0; i < m.cells().size(); ++i) m.cells()[i] = static_cast<double>(i);
  const Matrix copy = m;
  EXPECT_EQ(copy.at(1023, 1023), 1024.0 * 1024.0 - 1.0);
  gapwright::LargeVector<std::uint64_t> grown;
  for (std::uint64_t i = 0; i < (std::uint64_t{1} << 20); ++i) grown.push_back(i * 3);
  for (std::size_t i = 0; i < grown.size(); i += 4099) ASSERT_EQ(grown[i], i * 3);
  EXPECT_EQ(gapwright::allocate_large(0, true), nullptr);
}
