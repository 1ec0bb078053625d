#pragma once
// A blob's cells on a matrix of at most 64 columns: two column masks per row,
// so a drawn cell costs one row read and the border walk a few rows.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "matrix.hpp"
#include "parallel.hpp"

namespace gapwright {

// Whether bits first ... last are all set. Read atomically: workers making a
// blob's draws read the rows its own worker marks full.
inline bool all_set(const std::uint64_t* bits, std::size_t first, std::size_t last) {
  for (std::size_t w = first / 64; w <= last / 64; ++w) {
    std::uint64_t want = ~std::uint64_t{0};
    if (w == first / 64) want &= ~std::uint64_t{0} << (first % 64);
    if (w == last / 64) want &= ~std::uint64_t{0} >> (63 - last % 64);
    const std::uint64_t have =
        std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(bits[w])).load(std::memory_order_relaxed);
    if ((have & want) != want) return false;
  }
  return true;
}

template <class Word>
class RowCells {
 public:
  static constexpr std::size_t max_cols = std::numeric_limits<Word>::digits;
  // held: the walk may not take the cell (fixed, or in the blob); blocked: it
  // may not be drawn (fixed, or missing when the pass started).
  struct Row {
    Word held = 0;
    Word blocked = 0;
  };

  // Every row as a pass starts: only the fixed cells held. Shared by the
  // workers of a pass, each of which copies it.
  static std::vector<Row> initial(const Matrix& m, std::span<const std::size_t> fixed) {
    std::vector<Row> rows(m.rows());
    par::for_ranges(m.rows(), [&](std::size_t first, std::size_t last) {
      for (std::size_t r = first; r < last; ++r) {
        const double* values = &m.cells()[r * m.cols()];
        Word missing = 0;
        for (std::size_t c = 0; c < m.cols(); ++c)
          missing |= static_cast<Word>(std::isnan(values[c])) << c;
        const Word fixed_bit = fixed[r] < m.cols() ? Word{1} << fixed[r] : Word{0};
        rows[r] = {fixed_bit, static_cast<Word>(missing | fixed_bit)};
      }
    });
    return rows;
  }

  // A worker's set, copied from the shared initial rows, which must outlive it.
  RowCells(const std::vector<Row>& initial, std::size_t cols)
      : cols_(cols),
        all_(cols == max_cols ? ~Word{0} : static_cast<Word>((Word{1} << cols) - 1)),
        initial_(&initial),
        rows_(initial),
        full_((initial.size() + 63) / 64) {}

  // Bit r set: every cell of row r is held. Bits are only set while a blob
  // grows, so a row seen full stays full until the blob is handed over.
  const std::uint64_t* full_rows() const { return full_.data(); }

  // Low bit: not drawable; high bit: not for the walk.
  unsigned state(std::size_t r, std::size_t c) const {
    const Row& x = rows_[r];
    return static_cast<unsigned>((x.blocked >> c) & 1u) |
           static_cast<unsigned>(((x.held >> c) & 1u) << 1);
  }
  void prefetch(std::size_t r, std::size_t) const { __builtin_prefetch(&rows_[r]); }
  bool blocked(std::size_t r, std::size_t c) const { return state(r, c) & 1u; }
  bool contains(std::size_t r, std::size_t c) const { return state(r, c) & 2u; }

  // Hold a cell that is not held yet (and not fixed).
  void insert(std::size_t r, std::size_t c) {
    rows_[r].held |= Word{1} << c;
    if (rows_[r].held == all_)
      std::atomic_ref<std::uint64_t>(full_[r / 64])
          .store(full_[r / 64] | std::uint64_t{1} << (r % 64), std::memory_order_relaxed);
    first_row_ = std::min(first_row_, r);
    last_row_ = std::max(last_row_, r);
  }

  // Or the blob's cells into `holes` (bit r * cols + c, row-major), row by
  // row, and let go of them. A row's cells span at most two words.
  void harvest(std::vector<std::uint64_t>& holes) {
    for (std::size_t r = first_row_; r <= last_row_ && first_row_ != none; ++r) {
      const Word initial = (*initial_)[r].held;
      const Word cells = rows_[r].held & static_cast<Word>(~initial);
      if (cells == 0) continue;
      rows_[r].held = initial;
      const std::size_t i = r * cols_, shift = i % 64;
      const std::uint64_t bits = cells;
      std::atomic_ref<std::uint64_t>(holes[i / 64])
          .fetch_or(bits << shift, std::memory_order_relaxed);
      if (shift + cols_ > 64)
        std::atomic_ref<std::uint64_t>(holes[i / 64 + 1])
            .fetch_or(bits >> (64 - shift), std::memory_order_relaxed);
    }
    clear_full();
  }

  // Let go of the blob's cells without listing them.
  void forget() {
    for (std::size_t r = first_row_; r <= last_row_ && first_row_ != none; ++r)
      rows_[r].held = (*initial_)[r].held;
    clear_full();
  }

  // The border walk from start (see blobs.hpp). Everything inside the
  // square of ring d - 1 has been walked once ring d is reached, so the walk
  // ends in the smallest ring d that holds a usable cell, where
  // ring(x, y) = max(|x - row|, |y - col|), and every usable cell of that
  // ring lies on its border. The border is walked row by row, each row left
  // to right, so the walk takes the first row of the ring that has a usable
  // cell within its columns, and there the leftmost. Rows at distance k only
  // hold rings of at least k, which bounds the rows to look at.
  std::optional<Cell> walk(std::size_t n_rows, Cell start) const {
    const std::size_t r = start.row, c = start.col;
    const Word all = all_;
    // Dense parts of a blob end many walks with nothing: every row within
    // reach full.
    if (all_full(r >= cols_ - 1 ? r - (cols_ - 1) : 0, std::min(r + cols_ - 1, n_rows - 1)))
      return std::nullopt;
    const Word up_to_c = c + 1 == max_cols ? ~Word{0} : (Word{1} << (c + 1)) - 1;
    // Ring of row x's nearest usable cell (none without one) at row distance k.
    const auto ring_of = [&](std::size_t x, std::size_t k) {
      const Word usable = static_cast<Word>(~rows_[x].held & all);
      if (usable == 0) return none;
      std::size_t near = none;
      if (const Word left = usable & up_to_c; left != 0)
        near = c - (max_cols - 1 - static_cast<std::size_t>(std::countl_zero(left)));
      if (const Word right = static_cast<Word>(usable >> c); right != 0)
        near = std::min(near, static_cast<std::size_t>(std::countr_zero(right)));
      return std::max(k, near);
    };
    // rings[max_cols - 1 + x - r] for the rows looked at.
    std::array<std::size_t, 2 * max_cols - 1> rings;
    std::size_t best = none;
    std::size_t k = 0;
    for (; k < cols_ && k <= best; ++k) {
      if (k <= r) {
        const std::size_t ring = ring_of(r - k, k);
        rings[max_cols - 1 - k] = ring;
        best = std::min(best, ring);
      }
      if (k > 0 && r + k < n_rows) {
        const std::size_t ring = ring_of(r + k, k);
        rings[max_cols - 1 + k] = ring;
        best = std::min(best, ring);
      }
    }
    // Rings from cols on are never walked.
    if (best >= cols_) return std::nullopt;
    const std::size_t top = r >= best ? r - best : 0;
    const std::size_t left = c >= best ? c - best : 0;
    const std::size_t right = std::min(c + best, cols_ - 1);
    const Word span = static_cast<Word>((right + 1 == max_cols ? ~Word{0} : (Word{1} << (right + 1)) - 1) &
                                        (~Word{0} << left));
    for (std::size_t x = top;; ++x) {
      if (rings[max_cols - 1 + x - r] > best) continue;
      const Word usable = static_cast<Word>(~rows_[x].held & span);
      return Cell{x, static_cast<std::size_t>(std::countr_zero(usable))};
    }
  }

 private:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  bool all_full(std::size_t first, std::size_t last) const { return all_set(full_.data(), first, last); }
  void clear_full() {
    if (first_row_ != none)
      for (std::size_t w = first_row_ / 64; w <= last_row_ / 64; ++w)
        std::atomic_ref<std::uint64_t>(full_[w]).store(0, std::memory_order_relaxed);
    first_row_ = none;
    last_row_ = 0;
  }

  std::size_t cols_;
  Word all_;  // every column
  const std::vector<Row>* initial_;
  std::vector<Row> rows_;
  std::vector<std::uint64_t> full_;  // bit r: row r has no cell the walk may take
  // Rows the blob may hold cells in.
  std::size_t first_row_ = none, last_row_ = 0;
};

}  // namespace gapwright
