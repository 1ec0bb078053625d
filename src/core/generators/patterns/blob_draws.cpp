/*
 * Exposes a copied random source as numbered key stream blocks and buffers them for reading word
 * by word.
 */
#include "generators/patterns/blob_draws.hpp"

#include <algorithm>

namespace gapwright {
KeyBlocks key_blocks(const RandomSource& rng) {
  return [key = rng](std::uint64_t first, std::span<std::uint32_t> out) {
    stream_blocks(key, first, out);
  };
}

WordStream::WordStream(KeyBlocks blocks, std::uint64_t first_block, std::size_t skip)
    : blocks_(std::move(blocks)), next_block_(first_block) {
  refill();
  // Set after the refill, which would otherwise treat skip as words already read.
  pos_ = skip;
}

void WordStream::refill() {
  // Keep the odd word a double word may still need.
  std::copy(words_.begin() + static_cast<std::ptrdiff_t>(pos_),
            words_.begin() + static_cast<std::ptrdiff_t>(end_), words_.begin());
  // With one word left over, the new blocks start at index 1.
  end_ -= pos_;
  pos_ = 0;
  blocks_(next_block_, std::span(words_).subspan(end_, 16 * blocks_per_refill));
  end_ += 16 * blocks_per_refill;
  next_block_ += blocks_per_refill;
}

}  // namespace gapwright
