/*
 * Checks hole choice, in-place dropping and saved state for Mcar, taking a plain reference
 * implementation as the yardstick in the first test. Inputs come from a Dice with a fixed seed,
 * while each generator has its own stream from expand_seed. Tests compare words_drawn as well as
 * the holes, because a call that draws a different number of words would shift later calls on the
 * same object. Two generators can therefore be compared only if they start from the same seed and
 * advance in step.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "generators/helpers.hpp"
#include "generators/mcar.hpp"
#include "reference/mcar.hpp"

using namespace gapwright;
using gw_test::Dice;
using gw_test::qnan;

namespace {

std::vector<std::size_t> all_columns(std::size_t cols) {
  std::vector<std::size_t> c(cols);
  for (std::size_t i = 0; i < cols; ++i) c[i] = i;
  return c;
}

// Some distinct columns in a random order.
std::vector<std::size_t> some_columns(Dice& d, std::size_t cols) {
  std::vector<std::size_t> c = all_columns(cols);
  // Fisher-Yates from the back: slot i - 1 swaps with one of the first i entries, possibly itself.
  // Shuffling before the cut below makes the kept prefix a random subset in random order.
  for (std::size_t i = cols; i > 1; --i) std::swap(c[i - 1], c[d.below(i)]);
  // Any length from 0 to cols can result, so an empty list, which owes no holes, is tried too.
  c.resize(d.below(cols + 1));
  return c;
}

// Holes a rate asks for, rounded up over all cells of the listed columns, missing ones included:
// 0.1 of 12 cells gives ceil(1.2) = 2. Zero, negative and NaN rates fail the comparison and give
// 0, so a NaN never reaches the integer cast.
std::size_t owed(double rate, std::size_t cells) {
  return rate > 0 ? static_cast<std::size_t>(std::ceil(rate * static_cast<double>(cells))) : 0;
}

}  // namespace

// The fast choice against the plain rule: the same holes, the same stream
// position afterwards, the same refusals; and every outcome places exactly
// the count among present cells of the listed columns.
TEST(Mcar, MatchesThePlainRule) {
  Dice d(11);
  const std::vector<double> rates = {0.0, 0.01, 0.1, 0.3, 0.5, 0.51, 0.8, 0.99, 1.0};
  std::size_t placed = 0, refused = 0, past_half = 0;
  for (int round = 0; round < 1500; ++round) {
    const bool large = round % 50 == 0;  // crosses the words made ahead
    // Small rounds can have no rows at all; there is always at least one column.
    const std::size_t rows = large ? 150 + d.below(100) : d.below(30);
    const std::size_t cols = 1 + d.below(large ? 40 : 7);
    const Matrix m = gw_test::random_matrix(d, rows, cols, d.pick(std::vector{0.0, 0.2, 0.7}));
    const auto columns = d.chance(0.5) ? all_columns(cols) : some_columns(d, cols);
    const double rate = d.pick(rates);
    const std::uint64_t seed = d.below(1000);
    Mcar fast{expand_seed(seed)};
    RandomSource plain = expand_seed(seed);
    const std::size_t skip = d.below(40);  // start anywhere in the stream
    for (std::size_t i = 0; i < skip; ++i) (void)next_word(fast.rng), (void)next_word(plain);

    auto got = choose_holes(fast, m.cells(), rows, cols, columns, rate);
    const std::size_t requested = owed(rate, rows * columns.size());
    auto want = gw_ref::mcar_holes(plain, m.cells(), rows, cols, columns, requested);
    ASSERT_EQ(got.has_value(), want.has_value()) << round;
    // Checked before the refusal branch, so refused calls must leave the stream in the same place
    // too.
    EXPECT_EQ(words_drawn(fast.rng), words_drawn(plain)) << round;
    if (!got) {
      const auto& e = std::get<CannotRemoveMore>(got.error());
      EXPECT_EQ(e.requested, requested);
      EXPECT_LT(e.removed, requested);
      ++refused;
      continue;
    }
    std::size_t holes = 0;
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        ASSERT_EQ(got->test(r * cols + c), (*want)[r][c]) << round << " " << r << " " << c;
        if (!got->test(r * cols + c)) continue;
        ++holes;
        EXPECT_FALSE(std::isnan(m.at(r, c)));
        EXPECT_NE(std::find(columns.begin(), columns.end(), c), columns.end());
      }
    EXPECT_EQ(holes, requested) << round;
    placed += holes > 0;
    // The present-cell count takes one flag per column, not the list of indices.
    std::vector<std::uint8_t> listed(cols, 0);
    for (std::size_t c : columns) listed[c] = 1;
    // Doubling the request avoids a rounded half: with 7 present cells, 4 holes count (8 > 7) and
    // 3 do not.
    past_half += 2 * requested > count(present_cells(m.cells(), rows, cols, listed));
  }
  // The random cases reach every branch.
  EXPECT_GT(placed, 600u);
  EXPECT_GT(refused, 50u);
  EXPECT_GT(past_half, 100u);
}

TEST(Mcar, HolesDoNotDependOnThreads) {
  Dice d(3);
  const Matrix m = gw_test::random_matrix(d, 3000, 70, 0.1);
  const auto columns = some_columns(d, 70);
  std::vector<std::vector<std::uint64_t>> seen;
  for (int threads : {1, 0}) {
    // The limit lasts as long as this object, so it covers both rates and ends with the iteration.
    // For 0 it stays empty and TBB keeps its default parallelism.
    std::optional<tbb::global_control> limit;
    if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    for (double rate : {0.2, 0.7}) {
      Mcar mcar{expand_seed(5)};
      auto holes = choose_holes(mcar, m.cells(), 3000, 70, columns, rate);
      ASSERT_TRUE(holes.has_value());
      seen.push_back(holes->words);
      // The stream position is appended to the hole words, so one vector comparison covers both.
      seen.back().push_back(words_drawn(mcar.rng));
    }
  }
  // Entries 0 and 1 are rates 0.2 and 0.7 on one thread; 2 and 3 are the same rates without a
  // limit.
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_EQ(seen[1], seen[3]);
}

// Refusals and empty calls draw nothing: the next call sees the same stream.
TEST(Mcar, NothingDrawnWithoutHoles) {
  // Three of the six cells are present, fewer than the five that rate 0.7 asks for.
  const Matrix m = gw_test::matrix({{1, qnan, 3}, {qnan, qnan, 6}});
  const auto columns = all_columns(3);
  struct Case {
    double rate;
    bool above_one;
    std::optional<std::uint64_t> present;  // refused for too few present cells
  };
  const Case cases[] = {{qnan, false, {}}, {-0.5, false, {}}, {0.0, false, {}},
                        {1.5, true, {}},   {INFINITY, true, {}}, {0.7, false, 3}};
  for (const Case& c : cases) {
    Mcar mcar{expand_seed(1)};
    auto holes = choose_holes(mcar, m.cells(), 2, 3, columns, c.rate);
    EXPECT_EQ(words_drawn(mcar.rng), 0u) << c.rate;
    if (c.above_one) {
      ASSERT_FALSE(holes.has_value());
      // Exact equality also works for the infinite rate; the NaN rate is not refused and never
      // gets here.
      EXPECT_EQ(std::get<RateAboveOne>(holes.error()).rate, c.rate);
    } else if (c.present) {
      ASSERT_FALSE(holes.has_value());
      const auto& e = std::get<CannotRemoveMore>(holes.error());
      EXPECT_EQ(e.requested, 5u);  // ceil(0.7 * 6)
      EXPECT_EQ(e.removed, *c.present);
    } else {
      ASSERT_TRUE(holes.has_value());
      EXPECT_EQ(count(*holes), 0u);
    }
  }
}

// With lent cells the matrix's cells are written from them; either way the
// result is the data with exactly the chosen holes.
TEST(Mcar, DropWritesTheHoles) {
  Dice d(8);
  const Matrix data = gw_test::random_matrix(d, 40, 5, 0.1);
  const std::vector<std::size_t> columns = {3, 1};
  for (bool lend : {false, true}) {
    Mcar mcar{expand_seed(9)};
    // The lent case starts from a zeroed matrix, so a cell that was not copied would show up as 0.
    CallData call = lend ? CallData(Matrix::zeros(40, 5), data.cells()) : CallData(data);
    auto holes = drop(mcar, call, 0.25, columns);
    ASSERT_TRUE(holes.has_value());
    // Two columns of 40 rows make 80 cells, and a quarter of them is 20.
    EXPECT_EQ(count(*holes), 20u);
    const Matrix& work = call.matrix();
    for (std::size_t i = 0; i < 200; ++i) {
      const double was = data.cells()[i], now = work.cells()[i];
      if (holes->test(i)) {
        EXPECT_TRUE(std::isnan(now) && !std::isnan(was)) << i;
      } else {
        // Bits are compared because a NaN that was already there is unequal to itself, and 0.0 ==
        // -0.0 would hide a changed sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(now), std::bit_cast<std::uint64_t>(was)) << i;
      }
    }
  }
}

TEST(Mcar, StateCarriesTheStream) {
  Dice d(4);
  const Matrix m = gw_test::random_matrix(d, 30, 4, 0.0);
  const auto columns = all_columns(4);
  Mcar original{expand_seed(77)};
  for (int call = 0; call < 3; ++call) {
    // Saved anew each round, so the later rounds restore a stream that is already partly used.
    const auto bytes = write_mcar_state(original);
    auto copy = read_mcar_state(bytes);
    ASSERT_TRUE(copy.has_value());
    auto a = choose_holes(original, m.cells(), 30, 4, columns, 0.1 * (call + 1));
    auto b = choose_holes(*copy, m.cells(), 30, 4, columns, 0.1 * (call + 1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->words, b->words) << call;
    EXPECT_EQ(words_drawn(original.rng), words_drawn(copy->rng));
    // Also moves both streams on by a word, so the next save starts past what choose_holes drew.
    EXPECT_EQ(next_word(original.rng), next_word(copy->rng));
  }
  auto bytes = write_mcar_state(original);
  EXPECT_FALSE(read_mcar_state(std::span(bytes).first(mcar_state_size - 1)).has_value());
  // The length is right again here, so the changed first byte alone must cause the refusal.
  bytes[0] = 2;
  EXPECT_FALSE(read_mcar_state(bytes).has_value());
}
