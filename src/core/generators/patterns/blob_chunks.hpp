#pragma once
// A blob's attempt cells in chunks that any worker can make. Every attempt
// takes two samples, and a sample takes four words unless its u1 is drawn
// again (a chance of 2^-53), so chunk j normally starts at word
// 8 * chunk_size * j, where the key stream can be entered directly. The
// worker growing the blob reads the chunks in order; idle workers make chunks
// ahead of it. A chunk that meets a redrawn u1 stops there, and the blob
// continues from the exact word on its own, one draw after another.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "generators/patterns/blob_draws.hpp"
#include "generators/patterns/blob_rows.hpp"
#include "matrix.hpp"
#include "random_source.hpp"

namespace gapwright {

class ChunkedDraws {
 public:
  static constexpr std::size_t chunk_size = 4096;  // attempts, even: whole blocks
  // The column of an attempt whose row has only full rows within `reach`:
  // whatever the column, the attempt adds nothing, so it is not worked out.
  static constexpr std::size_t skipped = static_cast<std::size_t>(-1);
  // The attempts of a fresh source (counter 0, nothing buffered) whose key
  // stream `blocks` computes.
  ChunkedDraws(KeyBlocks blocks, const Gauss& col, const Gauss& row, std::size_t rows,
               std::size_t cols);

  // For the worker growing the blob: the next attempts, at least one.
  // still_needed: cells the blob still has to add, a lower bound on the
  // attempts to come, which keeps helpers from making chunks nobody reads.
  std::span<const Cell> next(std::size_t still_needed);
  // Rows of the growing blob that are full (see RowCells::full_rows), and
  // how far the walk reaches: from now on, attempts into rows that are full
  // within that reach have their column skipped.
  void watch_full_rows(const std::uint64_t* full, std::size_t reach) {
    reach_ = reach;
    full_rows_.store(full, std::memory_order_release);
  }
  // The blob is done: helpers stop.
  void finish() { done_.store(true, std::memory_order_release); }

  // For an idle worker: make one chunk ahead of the reader. False when there
  // is none to make now.
  bool help();
  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t slots = 8;  // chunks made ahead at most
  enum : int { empty = 0, claimed = 1, ready = 2 };
  struct Slot {
    std::atomic<int> state{empty};
    std::size_t valid = 0;  // attempts up to the first redrawn u1, or chunk_size
    std::vector<Cell> cells;
  };

  std::optional<std::size_t> claim(bool for_reader);
  void make(std::size_t chunk);
  // The rest of the blob from attempt `attempt`, one draw after another.
  void go_sequential(std::uint64_t attempt);

  KeyBlocks blocks_;
  Gauss col_, row_;
  std::size_t rows_, cols_;
  std::array<Slot, slots> slot_;
  std::atomic<std::size_t> next_claim_{0};
  std::atomic<std::size_t> reading_{0};        // chunk the reader is at
  std::atomic<std::size_t> attempt_limit_{0};  // helpers make no attempt from here on
  std::atomic<bool> done_{false};
  std::size_t reach_ = 0;
  std::atomic<const std::uint64_t*> full_rows_{nullptr};
  // Reader only.
  std::size_t held_ = 0;  // the chunk whose slot the last span points into, plus one
  std::unique_ptr<BlobDraws> sequential_;
};

}  // namespace gapwright
