#include "generators/blob_draws.hpp"

#include <algorithm>

namespace gapwright {
namespace {

constexpr std::size_t lanes = 8;
// One lane per block; the compiler maps it onto whatever vector registers
// the target has.
using Lanes = std::uint32_t __attribute__((vector_size(4 * lanes)));

// In place: no vector passes by value.
[[gnu::always_inline]] inline void rotate(Lanes& v, int n) { v = (v << n) | (v >> (32 - n)); }

[[gnu::always_inline]] inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b; d ^= a; rotate(d, 16);
  c += d; b ^= c; rotate(b, 12);
  a += b; d ^= a; rotate(d, 8);
  c += d; b ^= c; rotate(b, 7);
}

// Built also for wider vector units, picked when the program loads. Not
// under ThreadSanitizer: the loader runs the picking code before the
// sanitizer is ready, and the process dies at start.
#if defined(__SANITIZE_THREAD__)
#define GW_WIDE_VECTORS
#else
#define GW_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#endif

// Blocks first .. first + lanes - 1 into out[0 .. 16 * lanes).
GW_WIDE_VECTORS void eight_blocks(const std::array<std::uint32_t, 16>& state, std::uint64_t first,
                  std::uint32_t* out) {
  Lanes input[16];
  for (std::size_t i = 0; i < 16; ++i) input[i] = Lanes{} + state[i];
  for (std::size_t j = 0; j < lanes; ++j) {
    const std::uint64_t counter = first + j;
    input[12][j] = static_cast<std::uint32_t>(counter);
    input[13][j] = static_cast<std::uint32_t>(counter >> 32);
  }
  Lanes x[16];
  for (std::size_t i = 0; i < 16; ++i) x[i] = input[i];
  for (int round = 0; round < 6; ++round) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t i = 0; i < 16; ++i) x[i] += input[i];
  for (std::size_t j = 0; j < lanes; ++j)
    for (std::size_t i = 0; i < 16; ++i) out[16 * j + i] = x[i][j];
}

}  // namespace

void chacha_blocks(const RandomSource& rng, std::uint64_t first_block,
                   std::span<std::uint32_t> out) {
  const std::size_t blocks = out.size() / 16;
  std::size_t b = 0;
  for (; b + lanes <= blocks; b += lanes) eight_blocks(rng.state, first_block + b, &out[16 * b]);
  if (b < blocks) {
    std::array<std::uint32_t, 16 * lanes> rest;
    eight_blocks(rng.state, first_block + b, rest.data());
    std::copy_n(rest.begin(), 16 * (blocks - b), &out[16 * b]);
  }
}

KeyBlocks key_blocks(const RandomSource& rng) {
  return [key = rng](std::uint64_t first, std::span<std::uint32_t> out) {
    chacha_blocks(key, first, out);
  };
}

WordStream::WordStream(const RandomSource& rng)
    : blocks_(key_blocks(rng)),
      next_block_(rng.state[12] | std::uint64_t{rng.state[13]} << 32) {
  // Words the source has computed but not handed out come first.
  for (std::size_t i = rng.position; i < RandomSource::buffer_words; ++i)
    words_[end_++] = rng.buffer[i];
}

WordStream::WordStream(KeyBlocks blocks, std::uint64_t first_block, std::size_t skip)
    : blocks_(std::move(blocks)), next_block_(first_block) {
  refill();
  pos_ = skip;
}

void WordStream::refill() {
  // Keep the odd word a double word may still need.
  std::copy(words_.begin() + static_cast<std::ptrdiff_t>(pos_),
            words_.begin() + static_cast<std::ptrdiff_t>(end_), words_.begin());
  end_ -= pos_;
  pos_ = 0;
  blocks_(next_block_, std::span(words_).subspan(end_, 16 * blocks_per_refill));
  end_ += 16 * blocks_per_refill;
  next_block_ += blocks_per_refill;
}

}  // namespace gapwright
