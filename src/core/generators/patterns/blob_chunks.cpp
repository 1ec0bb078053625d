/*
 * Produces a blob's fixed sequence of attempt cells in numbered chunks that several threads can
 * fill while one reader takes them in order. A shared counter hands out chunk numbers, a ring of
 * slots holds the results, and the release and acquire on a slot's state pass its cells to the
 * reader. next() belongs to a single thread, while help() may run on others at the same time. Once
 * the sequential source exists, the reader takes no more chunks.
 */
#include "generators/patterns/blob_chunks.hpp"

#include <algorithm>

namespace gapwright {

ChunkedDraws::ChunkedDraws(KeyBlocks blocks, const Gauss& col, const Gauss& row,
                           std::size_t rows, std::size_t cols)
    : blocks_(std::move(blocks)), col_(col), row_(row), rows_(rows), cols_(cols) {}

std::optional<std::size_t> ChunkedDraws::claim(bool for_reader) {
  std::size_t c = next_claim_.load(std::memory_order_relaxed);
  for (;;) {
    // A chunk's slot is free once the reader has moved past the chunk that
    // used it before.
    if (c >= reading_.load(std::memory_order_acquire) + slots) return std::nullopt;
    // The reader is exempt, as it needs its chunk whatever the limit says. With the reader at
    // chunk 2 and 5000 cells to add, the limit is 13192: helpers may claim chunk 3 (from attempt
    // 12288) but not chunk 4.
    if (!for_reader && (done() || c * chunk_size >= attempt_limit_.load(std::memory_order_relaxed)))
      return std::nullopt;
    // A failed exchange reloads c, so both limits are tested again.
    if (next_claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return c;
  }
}

void ChunkedDraws::make(std::size_t chunk) {
  Slot& slot = slot_[chunk % slots];
  slot.state.store(claimed, std::memory_order_relaxed);
  slot.state.notify_all();
  slot.cells.resize(chunk_size);
  // Attempt a takes words 8 a ... 8 a + 7: u1 and u2 of the column, then of
  // the row; 128 attempts fill 64 blocks.
  constexpr std::size_t piece = 128;
  std::array<std::uint32_t, 8 * piece> words;
  std::size_t valid = chunk_size;
  const std::uint64_t* full = full_rows_.load(std::memory_order_acquire);
  for (std::size_t first = 0; first < chunk_size && valid == chunk_size; first += piece) {
    blocks_((chunk * chunk_size + first) / 2, words);
    for (std::size_t k = 0; k < piece; ++k) {
      const std::uint32_t* w = &words[8 * k];
      const double col_u1 = unit_value(w[0], w[1]), row_u1 = unit_value(w[4], w[5]);
      // Tested before the skip below, so full rows never change where valid ends.
      if (redrawn(col_u1) || redrawn(row_u1)) {
        valid = first + k;
        break;
      }
      const std::size_t row =
          clamped_index(gauss_value(row_, row_u1, unit_value(w[6], w[7])), rows_);
      // A stale view of the full rows only costs a needless column.
      if (full != nullptr &&
          all_set(full, row >= reach_ ? row - reach_ : 0, std::min(row + reach_, rows_ - 1))) {
        slot.cells[first + k] = {row, skipped};
        continue;
      }
      slot.cells[first + k] = {
          row, clamped_index(gauss_value(col_, col_u1, unit_value(w[2], w[3])), cols_)};
    }
  }
  slot.valid = valid;
  slot.state.store(ready, std::memory_order_release);
  slot.state.notify_all();
}

void ChunkedDraws::go_sequential(std::uint64_t attempt) {
  finish();
  // Attempt 4099 starts at word 32792, which is word 8 of block 2049.
  const std::uint64_t word = 8 * attempt;
  sequential_ = std::make_unique<BlobDraws>(WordStream(blocks_, word / 16, word % 16), col_, row_,
                                            rows_, cols_);
}

std::span<const Cell> ChunkedDraws::next(std::size_t still_needed) {
  if (sequential_) return sequential_->batch();
  const std::size_t j = held_;
  if (j > 0) {
    Slot& last = slot_[(j - 1) % slots];
    // The last chunk ended at a redrawn u1: the rest is the exact stream.
    if (last.valid < chunk_size) {
      go_sequential((j - 1) * chunk_size + last.valid);
      return sequential_->batch();
    }
    // Emptied before reading_ moves on: afterwards, this store could overwrite the state of the
    // slot's next claimant.
    last.state.store(empty, std::memory_order_relaxed);
  }
  reading_.store(j, std::memory_order_release);
  attempt_limit_.store(j * chunk_size + still_needed, std::memory_order_relaxed);
  Slot& slot = slot_[j % slots];
  for (;;) {
    const int state = slot.state.load(std::memory_order_acquire);
    if (state == ready) break;
    // Chunk j is made elsewhere or not yet claimed: make one rather than wait.
    if (const auto c = claim(true)) {
      make(*c);
      continue;
    }
    slot.state.wait(state, std::memory_order_acquire);
  }
  held_ = j + 1;
  // An empty span would break the promise of at least one attempt.
  if (slot.valid == 0) {
    go_sequential(j * chunk_size);
    return sequential_->batch();
  }
  return {slot.cells.data(), slot.valid};
}

bool ChunkedDraws::help() {
  const auto c = claim(false);
  if (!c) return false;
  make(*c);
  return true;
}

}  // namespace gapwright
