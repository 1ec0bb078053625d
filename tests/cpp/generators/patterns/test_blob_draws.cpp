// The batched draw stream of a blob against the source's own draws, word for
// word and sample for sample, including a redrawn u1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "generators/helpers.hpp"
#include "generators/patterns/blob_draws.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

// A source that has handed out `used` words of its first refill, with the
// next u1 made so small that Gauss::sample must draw it again, `repeats` times
// in a row (words 0 of both halves make u1 exactly 0).
RandomSource with_redraws(std::uint64_t seed, std::size_t used, std::size_t repeats) {
  RandomSource rng = expand_seed(seed);
  for (std::size_t i = 0; i < used; ++i) next_word(rng);
  for (std::size_t i = 0; i < 2 * repeats; ++i) rng.buffer[used + i] = i % 2 ? 0 : 0x7FF;
  return rng;
}

// The words of a source from where it stands, as a stream: what is left in
// its buffer (patched words too), then the key blocks from its counter on.
// The buffer holds the four blocks before the counter once the source has
// drawn.
WordStream stream_of(const RandomSource& rng) {
  const std::uint64_t counter = rng.state[12] | std::uint64_t{rng.state[13]} << 32;
  if (rng.position == RandomSource::buffer_words) return WordStream(key_blocks(rng), counter, 0);
  const std::uint64_t first = counter - RandomSource::buffer_words / 16;
  KeyBlocks blocks = [rng, first](std::uint64_t block, std::span<std::uint32_t> out) {
    stream_blocks(rng, block, out);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint64_t word = (block - first) * 16 + i;
      if (word < RandomSource::buffer_words) out[i] = rng.buffer[word];
    }
  };
  return WordStream(std::move(blocks), first, rng.position);
}

}  // namespace

TEST(BlobDraws, WordStreamContinuesTheSource) {
  // From every position of a partly used buffer, odd ones too, and across
  // several of the stream's own refills.
  for (std::size_t used : {0u, 1u, 2u, 33u, 63u, 64u}) {
    RandomSource rng = expand_seed(5);
    for (std::size_t i = 0; i < used; ++i) next_word(rng);
    WordStream stream = stream_of(rng);
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(stream.unit(), unit_f64(rng)) << used << " " << i;
  }
}

TEST(BlobDraws, SamplesMatchGaussSampleWithRedraws) {
  const Gauss gauss[] = {{3.0, 1.0}, {500.0, 250.0}, {-2.0, -0.5}};
  struct Case {
    std::size_t used, repeats;
  };
  // Redraws that end inside the buffer, that straddle its end, and none.
  const Case cases[] = {{0, 0}, {4, 1}, {8, 3}, {58, 2}, {61, 1}, {40, 12}};
  for (const Case& c : cases) {
    for (const Gauss& g : gauss) {
      RandomSource rng = with_redraws(11, c.used, c.repeats);
      WordStream stream = stream_of(rng);
      for (int i = 0; i < 600; ++i) {
        const double expected = g.sample(rng);
        const double got = stream.sample(g);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
            << c.used << " " << c.repeats << " draw " << i;
      }
    }
  }
}

TEST(BlobDraws, ClampedIndexIsSaturationThenMinimum) {
  const double values[] = {qnan, -inf, -3.5, -0.0, 0.0, 0.99, 1.0, 1.5, 6.0, 6.999, 7.0, 7.5,
                           1e19, 1.8446744073709552e19, 1e300, inf};
  for (std::size_t n : {1u, 2u, 8u, 1000u}) {
    for (double v : values)
      EXPECT_EQ(clamped_index(v, n), std::min(n - 1, saturating_index(v))) << v << " " << n;
  }
}

TEST(BlobDraws, CellsAreColumnThenRowDraws) {
  struct Case {
    std::size_t rows, cols, centre_row, centre_col, used, repeats;
  };
  // Centres at the edges clamp many draws; a redraw shifts every later cell.
  const Case cases[] = {
      {1000, 20, 500, 10, 0, 0}, {1000, 20, 0, 0, 3, 0}, {50, 3, 49, 2, 16, 2}, {7, 1, 3, 0, 62, 1}};
  for (const Case& c : cases) {
    const Gauss col{static_cast<double>(c.centre_col), 0.05 * static_cast<double>(c.cols)};
    const Gauss row{static_cast<double>(c.centre_row), 0.25 * static_cast<double>(c.rows)};
    RandomSource rng = with_redraws(3, c.used, c.repeats);
    BlobDraws draws(stream_of(rng), col, row, c.rows, c.cols);
    for (int round = 0; round < 5; ++round) {
      for (const Cell& cell : draws.batch()) {
        const std::size_t expected_col = std::min(c.cols - 1, saturating_index(col.sample(rng)));
        const std::size_t expected_row = std::min(c.rows - 1, saturating_index(row.sample(rng)));
        ASSERT_EQ(cell, (Cell{expected_row, expected_col})) << c.rows << "x" << c.cols;
      }
    }
  }
}
