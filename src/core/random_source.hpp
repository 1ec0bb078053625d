#pragma once
// The seeded ChaCha12 stream every random decision of a generator comes from.
// Each draw consumes a fixed number of 32-bit words, which is what makes a
// seed reproduce the same holes call for call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gapwright {

struct RandomSource {
  static constexpr std::size_t buffer_words = 64;  // four ChaCha blocks per refill
  // ChaCha input: constants, 256-bit key, 64-bit block counter (words 12-13),
  // stream number 0 (words 14-15).
  std::array<std::uint32_t, 16> state{};
  std::array<std::uint32_t, buffer_words> buffer{};
  std::size_t position = buffer_words;  // buffer_words: used up
};

// Fresh source keyed from a 64-bit value through a PCG32 expansion.
RandomSource expand_seed(std::uint64_t seed);
// Source from the seed, or from this thread's entropy-keyed generator without one.
RandomSource build_rng(std::optional<std::uint64_t> seed);

// Words of the source's stream without drawing them: blocks first, first + 1,
// ... (16 words each) into out, whose size is a multiple of 16. Block b holds
// stream words 16 b .. 16 b + 15. The source is left as it is.
void stream_blocks(const RandomSource& rng, std::uint64_t first, std::span<std::uint32_t> out);
// Words drawn from the source so far.
std::uint64_t words_drawn(const RandomSource& rng);
// Put the source in the state it has after drawing `words` words from its
// start, buffer and all, as if they had been drawn one by one.
void seek_words(RandomSource& rng, std::uint64_t words);

std::uint32_t next_word(RandomSource& rng);
// Low half first, high half second.
std::uint64_t next_double_word(RandomSource& rng);
// In [0, 1), 53 random bits; two words.
double unit_f64(RandomSource& rng);
// The same from the two words already joined, low half first.
inline double unit_of(std::uint64_t double_word) {
  return static_cast<double>(double_word >> 11) * 0x1p-53;
}
// In [low, high]; one word, or two when the bias correction asks for it.
// Bounds must lie below 2^32. low > high is an internal failure.
std::size_t uniform_between(RandomSource& rng, std::size_t low, std::size_t high);
// In [0, n); n = 0 is an internal failure.
std::size_t uniform_below(RandomSource& rng, std::size_t n);

// Shuffle so the last min(k, size) slots hold a uniform random selection in
// random order. Returns the index where that tail starts.
std::size_t shuffle_tail(RandomSource& rng, std::span<std::size_t> list, std::size_t k);

// min(k, end - start) distinct values of [start, end), Algorithm R, in slot
// order, into a list the caller keeps, so repeated picks need not allocate.
void reservoir_pick_into(RandomSource& rng, std::size_t start, std::size_t end, std::size_t k,
                         std::vector<std::size_t>& out);

}  // namespace gapwright
