// The chance of a blob's next attempt against values worked out by hand from
// the standard normal table (Phi(0) = 0.5, Phi(0.5) = 0.691462, Phi(1) =
// 0.841345, Phi(2) = 0.977250), for the core and for the plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "generators/distributions.hpp"
#include "generators/helpers.hpp"
#include "generators/patterns/blob_chance.hpp"
#include "matrix.hpp"
#include "reference/blobs.hpp"

using namespace gapwright;
using gw_test::qnan;

namespace {

// A blob's cells as a grid of marks: '.' free, 'f' fixed, 'm' missing,
// 't' taken by the blob.
struct Grid {
  std::vector<std::string> marks;
  std::size_t rows() const { return marks.size(); }
  std::size_t cols() const { return marks[0].size(); }
  bool blocked(std::size_t r, std::size_t c) const {
    return marks[r][c] == 'f' || marks[r][c] == 'm';
  }
  bool contains(std::size_t r, std::size_t c) const { return marks[r][c] == 't'; }
  // One fixed column per row at most; cols() where a row has none.
  std::vector<std::size_t> fixed() const {
    std::vector<std::size_t> out(rows(), cols());
    for (std::size_t r = 0; r < rows(); ++r)
      for (std::size_t c = 0; c < cols(); ++c)
        if (marks[r][c] == 'f') out[r] = c;
    return out;
  }
  Matrix matrix() const {
    Matrix m = Matrix::zeros(rows(), cols());
    for (std::size_t r = 0; r < rows(); ++r)
      for (std::size_t c = 0; c < cols(); ++c)
        if (marks[r][c] == 'm') m.at(r, c) = qnan;
    return m;
  }
  std::vector<bool> taken() const {
    std::vector<bool> out(rows() * cols());
    for (std::size_t r = 0; r < rows(); ++r)
      for (std::size_t c = 0; c < cols(); ++c) out[r * cols() + c] = contains(r, c);
    return out;
  }
};

}  // namespace

TEST(BlobChance, IndexChancesAreNormalMassesBetweenWholeNumbers) {
  struct Case {
    Gauss g;
    std::vector<double> chances;
  };
  const Case cases[] = {
      // Index i takes [i, i + 1); the first everything below 1, the last
      // everything from n - 1 on: Phi(-1), Phi(0) - Phi(-1), Phi(1) - Phi(0),
      // Phi(2) - Phi(1), 1 - Phi(2).
      {{2.0, 1.0}, {0.158655, 0.341345, 0.341345, 0.135905, 0.022750}},
      // Phi(-0.5), Phi(0.5) - Phi(-0.5), 1 - Phi(0.5).
      {{1.5, 1.0}, {0.308538, 0.382924, 0.308538}},
      // A centre on the edge between two indices splits the draws in half.
      {{1.0, 3.0}, {0.5, 0.5}},
      {{7.0, 2.0}, {1.0}},
      // A centre far below the first edge: every draw lands on 0.
      {{-50.0, 1.0}, {1.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mean " + std::to_string(c.g.mean) + ", n " + std::to_string(c.chances.size()));
    const std::vector<double> core = index_chances(c.g, c.chances.size());
    const std::vector<double> plain = gw_ref::index_chances(c.g, c.chances.size());
    ASSERT_EQ(core.size(), c.chances.size());
    ASSERT_EQ(plain.size(), c.chances.size());
    for (std::size_t i = 0; i < c.chances.size(); ++i) {
      EXPECT_NEAR(core[i], c.chances[i], 1e-6) << i;
      EXPECT_NEAR(plain[i], c.chances[i], 1e-6) << i;
    }
  }
}

TEST(BlobChance, AttemptChanceCountsDrawableCellsAndWalksThatFindOne) {
  struct Case {
    const char* name;
    Grid grid;
    Gauss row_g;
    double chance;
  };
  // Columns drawn around 1 with spread 1 on two columns: each column 0.5.
  const Gauss col_g{1.0, 1.0};
  // Rows likewise: two rows at 0.5 each; three rows around 1.5 at 0.308538,
  // 0.382924, 0.308538.
  const Gauss two_rows{1.0, 1.0}, three_rows{1.5, 1.0};
  const Case cases[] = {
      {"every cell free", {{"..", ".."}}, two_rows, 1.0},
      // Only the two cells off the fixed diagonal can be drawn: 2 x 0.25.
      {"fixed cells", {{"f.", ".f"}}, two_rows, 0.5},
      // A drawn cell the blob holds adds one only through its walk, which
      // reaches the free cell in the next row.
      {"a held cell whose walk finds one", {{"ft", ".f"}}, two_rows, 0.5},
      {"nothing left to take", {{"ft", "tf"}}, two_rows, 0.0},
      // A missing cell is never drawn, but a walk may take it: the three
      // held cells all add one.
      {"a walk may take a missing cell", {{"tt", "tm"}}, two_rows, 0.75},
      // A walk reaches cols - 1 = 1 row each way: from row 0 it sees rows 0
      // and 1, both held, so only rows 1 and 2 count: 0.382924 + 0.308538.
      {"a walk's reach", {{"tt", "tt", ".."}}, three_rows, 0.691462},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid& g = c.grid;
    const std::vector<std::size_t> fixed = g.fixed();
    EXPECT_NEAR(attempt_chance(g.rows(), g.cols(), fixed, col_g, c.row_g, g), c.chance, 1e-6);
    EXPECT_NEAR(gw_ref::attempt_chance(g.matrix(), fixed, col_g, c.row_g, g.taken()), c.chance,
                1e-6);
  }
}
