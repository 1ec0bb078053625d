#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generators/mar.hpp"
#include "generators/mnar.hpp"
#include "helpers.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// A matrix of the source's shape whose cells hold a value no call writes, so
// that a cell the call leaves unwritten shows.
Matrix unwritten_like(const Matrix& source) {
  Matrix m = Matrix::unwritten(source.rows(), source.cols());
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

template <class Generator>
void expect_same_either_way(const Generator& fresh, const std::string& name) {
  Dice dice(9);
  for (const Case& c : cases) {
    const Matrix data = random_matrix(dice, c.rows, c.cols, c.missing);
    Generator in_place = fresh, apart = fresh;
    Matrix a = data;
    Matrix b = unwritten_like(data);
    const auto ra = drop(in_place, a, c.rate, {});
    const auto rb = drop(apart, b, c.rate, {}, data.cells());
    const std::string where = name + " " + std::to_string(c.rows) + "x" +
                              std::to_string(c.cols) + " rate " + std::to_string(c.rate);
    ASSERT_EQ(ra.has_value(), rb.has_value()) << where;
    EXPECT_TRUE(same_bits(a, b)) << where;
    EXPECT_TRUE(same_stream(in_place.rng, apart.rng)) << where;
  }
}

}  // namespace

// Data handed apart from the matrix (the value modes then use the matrix as
// scratch) gives the matrix, outcome and stream of the same call in place.
TEST(DataSource, SameAsTheCallInPlace) {
  const std::vector<Mode> mnar_modes = {mode::GM{}, mode::GM{0.3, 0.2}, mode::MAX{},
                                        mode::MIN{}, mode::BLOCK{},     mode::BLOB{}};
  for (const Mode& mode : mnar_modes)
    expect_same_either_way(Mnar{mode, 0.8, expand_seed(3)}, "MNAR " + std::string(mode_name(mode)));
  const std::vector<Mode> mar_modes = {mode::GM{}, mode::GM{0.7, 0.1}, mode::MAX{}, mode::MIN{}};
  for (const Mode& mode : mar_modes)
    for (double k : {0.8, 0.3, -1.0})
      expect_same_either_way(Mar{mode, k, expand_seed(4)},
                             "MAR " + std::string(mode_name(mode)) + " K " + std::to_string(k));
}
