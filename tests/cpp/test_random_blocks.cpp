/*
 * Checks the random source's ChaCha12 output against a simple one-block computation. Words drawn
 * in sequence and blocks written in bulk must both equal plain_block at the same counter, and
 * seeking must leave the state that drawing word by word would.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "random_source.hpp"

using namespace gapwright;

namespace {

// ChaCha12 one block at a time, written plainly: the definition the vector
// code must match word for word.
std::array<std::uint32_t, 16> plain_block(const RandomSource& keyed, std::uint64_t counter) {
  // Key and remaining words come from the source, while words 12 and 13 are replaced by the
  // counter, low half first. The source's own counter therefore has no effect on the result.
  std::array<std::uint32_t, 16> in = keyed.state;
  in[12] = static_cast<std::uint32_t>(counter);
  in[13] = static_cast<std::uint32_t>(counter >> 32);
  auto x = in;
  // The count must stay within 1 to 31, as a shift by 32 is undefined; the calls below use 16, 12,
  // 8 and 7.
  auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  auto quarter = [&](int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
  };
  // Each pass is a round over columns and a round over diagonals, so six passes make the twelve
  // rounds.
  for (int round = 0; round < 6; ++round) {
    quarter(0, 4, 8, 12); quarter(1, 5, 9, 13); quarter(2, 6, 10, 14); quarter(3, 7, 11, 15);
    quarter(0, 5, 10, 15); quarter(1, 6, 11, 12); quarter(2, 7, 8, 13); quarter(3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) x[i] += in[i];
  return x;
}

bool same_state(const RandomSource& a, const RandomSource& b) {
  // At position buffer_words no unread word is left, so stale buffer contents may differ without
  // affecting later draws.
  return a.state == b.state && a.position == b.position &&
         (a.position == RandomSource::buffer_words || a.buffer == b.buffer);
}

}  // namespace

TEST(RandomBlocks, DrawnWordsMatchThePlainBlocks) {
  // Across refills, and across the carry of the block counter into its high word.
  for (std::uint64_t seed : {0ull, 1ull, 42ull, 0xDEADBEEFull, ~0ull}) {
    // Twelve blocks from 0xFFFFFFFC cross into the high counter word after four blocks, and from
    // 0xFFFFFFF8 after eight.
    for (std::uint64_t start : {0ull, 4ull, 0xFFFFFFFCull, 0xFFFFFFF8ull}) {
      RandomSource rng = expand_seed(seed);
      rng.state[12] = static_cast<std::uint32_t>(start);
      rng.state[13] = static_cast<std::uint32_t>(start >> 32);
      for (std::uint64_t b = start; b < start + 12; ++b) {
        const auto want = plain_block(rng, b);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(next_word(rng), want[i]) << seed << " " << b;
      }
    }
  }
}

TEST(RandomBlocks, StreamBlocksMatchDrawnWords) {
  for (std::uint64_t seed : {3ull, 77ull, 123456789ull}) {
    const RandomSource keyed = expand_seed(seed);
    // Lengths that end inside and on the edge of the vector widths.
    for (std::size_t n : {1u, 3u, 4u, 7u, 8u, 9u, 13u, 16u, 33u}) {
      // From 0xFFFFFFFE the third block has counter 2^32, so any length of 3 or more carries
      // inside one call.
      for (std::uint64_t first : {0ull, 1ull, 5ull, 0xFFFFFFFEull}) {
        std::vector<std::uint32_t> out(16 * n);
        stream_blocks(keyed, first, out);
        for (std::size_t b = 0; b < n; ++b) {
          const auto want = plain_block(keyed, first + b);
          for (int i = 0; i < 16; ++i)
            ASSERT_EQ(out[16 * b + i], want[i]) << seed << " " << n << " " << first;
        }
      }
    }
  }
}

TEST(RandomBlocks, SeekGivesTheSequentialState) {
  RandomSource walked = expand_seed(9);
  const RandomSource fresh = walked;
  for (std::uint64_t w = 0; w <= 3 * RandomSource::buffer_words + 1; ++w) {
    // The source walked by hand has drawn w words here, as each pass ends with a single draw.
    ASSERT_EQ(words_drawn(walked), w);
    RandomSource jumped = fresh;
    seek_words(jumped, w);
    ASSERT_TRUE(same_state(jumped, walked)) << w;
    // And back again from further on.
    RandomSource later = fresh;
    seek_words(later, 1000);
    seek_words(later, w);
    ASSERT_TRUE(same_state(later, walked)) << w;
    next_word(walked);
  }
}
