/*
 * Pins the random source to known keys, words and draws for fixed seeds, and checks how many words
 * each kind of draw consumes. The word counts matter as much as the values: one word more or less
 * would shift all later draws from the same source. The reservoir pick is also compared with its
 * plain form over many small ranges.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "errors.hpp"
#include "random_source.hpp"
#include "reference/reservoir_pick.hpp"

using namespace gapwright;

namespace {

// Words consumed so far, from the buffer position and block counter.
std::uint64_t words_used(const RandomSource& rng) {
  std::uint64_t blocks = rng.state[12] | std::uint64_t{rng.state[13]} << 32;
  // The counter has already passed the whole buffer, so the unread words are taken off again. A
  // fresh source has counter 0 and position buffer_words, which gives 0 words used.
  return blocks * 16 - (RandomSource::buffer_words - rng.position);
}

// A pick into a list that still holds an earlier pick.
std::vector<std::size_t> pick(RandomSource& rng, std::size_t start, std::size_t end,
                              std::size_t k) {
  std::vector<std::size_t> out = {99, 98};
  reservoir_pick_into(rng, start, end, k, out);
  return out;
}

}  // namespace

TEST(RandomSource, KeyAndFirstWords) {
  struct Case {
    std::uint64_t seed;
    std::array<std::uint32_t, 8> key;
    std::array<std::uint32_t, 4> first;
  };
  const Case cases[] = {
      {0,
       {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06, 0xe3a3d0d0, 0x67e71733, 0x72ea9bf2,
        0xfe7d8ad7},
       {0xcd2c6f7f, 0xbb2a3fb2, 0x8e27697b, 0xc6017c94}},
      {42,
       {0x7ba18fa4, 0x0a3d3258, 0xcca1b8ea, 0xb8140169, 0x75c88c2b, 0x54f7b418, 0xa16e448d,
        0xf220dfe4},
       {0x222724a2, 0x86cc7763, 0x3fad517d, 0x8af00a13}},
  };
  for (const auto& c : cases) {
    RandomSource rng = expand_seed(c.seed);
    // The key fills state words 4 to 11.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rng.state[4 + i], c.key[i]) << c.seed;
    // This position means nothing is buffered, so the first draw must produce the blocks.
    EXPECT_EQ(rng.position, RandomSource::buffer_words);
    for (auto w : c.first) EXPECT_EQ(next_word(rng), w) << c.seed;
  }
}

TEST(RandomSource, UnitAndUniformDraws) {
  RandomSource a = expand_seed(0);
  // Built from the first two words for seed 0, low half first: the high word 0xbb2a3fb2 is about
  // 0.7311 of 2^32.
  EXPECT_EQ(unit_f64(a), 0.7311134158637046);
  EXPECT_EQ(unit_f64(a), 0.7734601843532382);
  // The results match a 32-bit word scaled to the range: for seed 0, 0xcd2c6f7f is about 0.80 of
  // 2^32 and gives 8, then 0xbb2a3fb2, about 0.73, gives 7.
  const std::pair<std::uint64_t, std::vector<std::size_t>> cases[] = {{0, {8, 7, 5, 7, 8}},
                                                                      {42, {1, 5, 2, 5, 8}}};
  for (const auto& [seed, expected] : cases) {
    RandomSource rng = expand_seed(seed);
    std::vector<std::size_t> got;
    for (int i = 0; i < 5; ++i) got.push_back(uniform_below(rng, 10));
    EXPECT_EQ(got, expected) << seed;
  }
}

TEST(RandomSource, ShuffleAndReservoir) {
  const std::pair<std::uint64_t, std::vector<std::size_t>> shuffles[] = {
      {0, {1, 0, 7, 3, 6, 4, 5, 9, 8, 2}}, {42, {8, 6, 3, 2, 1, 5, 9, 7, 4, 0}}};
  for (const auto& [seed, expected] : shuffles) {
    RandomSource rng = expand_seed(seed);
    std::vector<std::size_t> list(10);
    std::iota(list.begin(), list.end(), 0);
    // The return value is where the shuffled tail begins: 0 when all 10 entries are shuffled.
    EXPECT_EQ(shuffle_tail(rng, list, 10), 0u);
    EXPECT_EQ(list, expected) << seed;
  }
  // The slots start as 0, 1, 2. With seed 0, slots 1 and 2 keep their first values and slot 0 ends
  // with 8.
  const std::pair<std::uint64_t, std::vector<std::size_t>> picks[] = {{0, {8, 1, 2}},
                                                                     {42, {3, 5, 4}}};
  for (const auto& [seed, expected] : picks) {
    RandomSource rng = expand_seed(seed);
    EXPECT_EQ(pick(rng, 0, 10, 3), expected) << seed;
  }
}

TEST(RandomSource, WordCounts) {
  RandomSource rng = expand_seed(0);
  // Both ends are included, and a range of one value still costs a word.
  EXPECT_EQ(uniform_between(rng, 5, 5), 5u);
  EXPECT_EQ(words_used(rng), 1u);

  RandomSource a = expand_seed(3), b = expand_seed(3);
  // The full range has 2^32 values, a count that 32 bits cannot hold; the draw must then be the
  // word itself.
  EXPECT_EQ(uniform_between(a, 0, 4294967295u), next_word(b));

  // A range shorter than k draws nothing; k = 0 still walks the range.
  for (std::uint64_t seed : {0u, 42u}) {
    RandomSource r = expand_seed(seed);
    EXPECT_EQ(pick(r, 3, 5, 4), (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(words_used(r), 0u);
    EXPECT_TRUE(pick(r, 0, 10, 0).empty());
    // Ten values at one word each, with no redraw for these two seeds.
    EXPECT_EQ(words_used(r), 10u) << seed;
  }

  // k = 0 shuffles nothing and draws nothing.
  RandomSource s = expand_seed(9);
  std::vector<std::size_t> list{0, 1, 2};
  EXPECT_EQ(shuffle_tail(s, list, 0), 3u);
  EXPECT_EQ(list, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(words_used(s), 0u);
}

TEST(RandomSource, ReservoirPickIsAlgorithmR) {
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    // Starts run from 0 to 2, lengths from 0 to 22 and k from 0 to 6, which takes in empty ranges,
    // k = 0 and ranges shorter than k.
    const std::size_t start = seed % 3, end = start + seed % 23, k = seed % 7;
    RandomSource rng = expand_seed(seed), plain = rng;
    EXPECT_EQ(pick(rng, start, end, k), gw_ref::reservoir_pick(plain, start, end, k)) << seed;
    EXPECT_EQ(words_used(rng), words_used(plain)) << seed;
  }
}

TEST(RandomSource, DoubleWordAcrossRefill) {
  RandomSource rng = expand_seed(42), reference = expand_seed(42);
  for (int i = 0; i < 63; ++i) next_word(rng);
  std::vector<std::uint32_t> words;
  for (int i = 0; i < 65; ++i) words.push_back(next_word(reference));
  // The double word takes stream words 63 and 64, low half first, from the two sides of a refill.
  EXPECT_EQ(next_double_word(rng), words[63] | std::uint64_t{words[64]} << 32);
}

TEST(RandomSource, EmptyRangeFailsAndLeavesSource) {
  RandomSource rng = expand_seed(1);
  EXPECT_THROW(uniform_below(rng, 0), InternalFailure);
  EXPECT_THROW(uniform_between(rng, 3, 2), InternalFailure);
  RandomSource fresh = expand_seed(1);
  // Both failed calls must leave the stream untouched, so the next word is still the first one for
  // seed 1.
  EXPECT_EQ(next_word(rng), next_word(fresh));
}

TEST(RandomSource, UnseededSourcesDiffer) {
  RandomSource a = build_rng(std::nullopt), b = build_rng(std::nullopt);
  EXPECT_NE(a.state, b.state);
  RandomSource c = build_rng(7), d = expand_seed(7);
  // A given seed leads to the same state as expand_seed, so seeded runs repeat.
  EXPECT_EQ(c.state, d.state);
}
