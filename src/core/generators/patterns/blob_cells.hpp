#pragma once
// A blob's cells on a matrix of more than 64 columns: two bits per cell, and
// the border walk over them a stretch at a time. Narrower matrices use the
// row masks of blob_rows.hpp.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "matrix.hpp"
#include "parallel.hpp"

namespace gapwright {

// Bits of the cells that hold NaN, row-major (cell (r, c) at r * cols + c),
// and optionally also the fixed cells. Blocks of 64 rows fill whole words, so
// they are filled in parallel.
inline std::vector<std::uint64_t> cell_bits(const Matrix& m, std::span<const std::size_t> fixed) {
  const std::size_t rows = m.rows(), cols = m.cols();
  std::vector<std::uint64_t> bits((rows * cols + 63) / 64);
  par::for_ranges((rows + 63) / 64,
                  [&](std::size_t first, std::size_t last) {
                    for (std::size_t b = first; b < last; ++b) {
                      for (std::size_t r = b * 64; r < std::min(rows, b * 64 + 64); ++r) {
                        for (std::size_t c = 0; c < cols; ++c) {
                          const std::size_t i = r * cols + c;
                          if (std::isnan(m.at(r, c)) || (!fixed.empty() && fixed[r] == c))
                            bits[i / 64] |= std::uint64_t{1} << (i % 64);
                        }
                      }
                    }
                  },
                  16);
  return bits;
}

// Two bits per cell, row-major: the low bit says the cell may not be drawn
// (fixed, or missing when the pass started), the high bit that the walk may
// not take it (the blob holds it, or it is fixed); one read answers both for
// a drawn cell. A missing cell the walk took reads like a fixed one: neither
// may be drawn or taken again. The high bits are also kept by column (bit
// c * rows + r) for the column stretches of the border walk, which a dense
// blob makes long. A worker keeps one from blob to blob of a pass and clears
// only the cells the last blob took.
class BlobCells {
 public:
  BlobCells(std::size_t rows, std::size_t cols)
      : rows_(rows),
        cols_(cols),
        state_((rows * cols + 31) / 32),
        by_col_((rows * cols + 63) / 64) {
    if (cols > remember_from) first_ring_.assign(rows * cols, 0);
  }

  // Start a pass: nothing held; `blocked` (one bit per cell: fixed or
  // missing) not drawable, and the fixed cells not for the walk either.
  void reset(const std::vector<std::uint64_t>& blocked, std::span<const std::size_t> fixed) {
    for (std::size_t w = 0; w < blocked.size(); ++w) {
      const std::uint64_t bits = blocked[w];
      state_[2 * w] = spread(static_cast<std::uint32_t>(bits));
      if (2 * w + 1 < state_.size())
        state_[2 * w + 1] = spread(static_cast<std::uint32_t>(bits >> 32));
    }
    std::fill(by_col_.begin(), by_col_.end(), 0);
    for (std::size_t r = 0; r < rows_; ++r) mark(r, fixed[r]);
    cells_.clear();
  }

  // Low bit: not drawable; high bit: not for the walk.
  unsigned state(std::size_t r, std::size_t c) const {
    const std::size_t i = r * cols_ + c;
    return static_cast<unsigned>(state_[i / 32] >> (2 * (i % 32))) & 3u;
  }
  void prefetch(std::size_t r, std::size_t c) const {
    __builtin_prefetch(state_.data() + (r * cols_ + c) / 32);
    __builtin_prefetch(by_col_.data() + (c * rows_ + r) / 64);
  }
  bool blocked(std::size_t r, std::size_t c) const { return state(r, c) & 1u; }
  bool contains(std::size_t r, std::size_t c) const { return state(r, c) & 2u; }

  // Hold a cell that is not held yet (and not fixed).
  void insert(std::size_t r, std::size_t c) {
    mark(r, c);
    cells_.push_back(r * cols_ + c);
  }
  // Or the held cells into `holes` (one bit per cell) and let go of them.
  void harvest(std::vector<std::uint64_t>& holes) {
    for (const std::uint64_t cell : cells_)
      std::atomic_ref<std::uint64_t>(holes[cell / 64])
          .fetch_or(std::uint64_t{1} << (cell % 64), std::memory_order_relaxed);
    forget();
  }

  // Let go of the held cells, keeping what is drawable.
  void forget() {
    for (const std::uint64_t i : cells_) {
      state_[i / 32] &= ~(std::uint64_t{2} << (2 * (i % 32)));
      const std::size_t j = (i % cols_) * rows_ + i / cols_;
      by_col_[j / 64] &= ~(std::uint64_t{1} << (j % 64));
    }
    cells_.clear();
    for (const std::uint64_t i : walked_) first_ring_[i] = 0;
    walked_.clear();
  }

  // The walk's cells only ever become unusable while a blob grows, so a walk
  // from a cell can start at the ring where the last walk from there found
  // its cell, and one that found nothing never will. Rings are kept up to
  // 254; 255 marks a cell whose walk found nothing. Only wide matrices keep
  // this: with up to 64 columns a walk is a few dozen word operations at
  // most, less than looking it up.
  static constexpr std::uint8_t found_nothing = 255;
  std::uint8_t first_ring(std::size_t r, std::size_t c) const {
    return first_ring_.empty() ? 0 : first_ring_[r * cols_ + c];
  }
  void walked(std::size_t r, std::size_t c, std::uint8_t ring) {
    if (first_ring_.empty()) return;
    std::uint8_t& at = first_ring_[r * cols_ + c];
    if (at == 0 && ring != 0) walked_.push_back(r * cols_ + c);
    at = ring;
  }

  // The first column in [left, right] of row r the walk may take.
  std::optional<std::size_t> free_in_row(std::size_t r, std::size_t left, std::size_t right) const {
    const std::size_t lo = r * cols_ + left, hi = r * cols_ + right;
    for (std::size_t w = lo / 32; w <= hi / 32; ++w) {
      // High bits of the pairs that are clear.
      std::uint64_t free = ~state_[w] & UINT64_C(0xAAAAAAAAAAAAAAAA);
      if (w == lo / 32) free &= ~std::uint64_t{0} << (2 * (lo % 32));
      if (w == hi / 32) free &= ~std::uint64_t{0} >> (62 - 2 * (hi % 32));
      if (free != 0)
        return w * 32 + static_cast<std::size_t>(std::countr_zero(free)) / 2 - r * cols_;
    }
    return std::nullopt;
  }

  // The first row in [top, bottom] of column c the walk may take.
  std::optional<std::size_t> free_in_col(std::size_t c, std::size_t top, std::size_t bottom) const {
    const std::size_t base = c * rows_, lo = base + top, hi = base + bottom;
    for (std::size_t w = lo / 64; w <= hi / 64; ++w) {
      std::uint64_t free = ~by_col_[w];
      if (w == lo / 64) free &= ~std::uint64_t{0} << (lo % 64);
      if (w == hi / 64) free &= ~std::uint64_t{0} >> (63 - hi % 64);
      if (free != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(free)) - base;
    }
    return std::nullopt;
  }

 private:
  void mark(std::size_t r, std::size_t c) {
    const std::size_t i = r * cols_ + c;
    state_[i / 32] |= std::uint64_t{2} << (2 * (i % 32));
    const std::size_t j = c * rows_ + r;
    by_col_[j / 64] |= std::uint64_t{1} << (j % 64);
  }

  // Bit k of x to bit 2k.
  static std::uint64_t spread(std::uint32_t x) {
    std::uint64_t v = x;
    v = (v | (v << 16)) & UINT64_C(0x0000FFFF0000FFFF);
    v = (v | (v << 8)) & UINT64_C(0x00FF00FF00FF00FF);
    v = (v | (v << 4)) & UINT64_C(0x0F0F0F0F0F0F0F0F);
    v = (v | (v << 2)) & UINT64_C(0x3333333333333333);
    v = (v | (v << 1)) & UINT64_C(0x5555555555555555);
    return v;
  }

  std::size_t rows_, cols_;
  std::vector<std::uint64_t> state_;
  std::vector<std::uint64_t> by_col_;
  std::vector<std::uint64_t> cells_;
  static constexpr std::size_t remember_from = 64;
  std::vector<std::uint8_t> first_ring_;  // wide matrices only
  std::vector<std::uint64_t> walked_;     // cells whose first ring is not 0
};

// The border walk (see blobs.hpp) over a blob's cells, a row or column
// stretch of the square's border at a time, from the first ring that can
// still hold a usable cell.
inline std::optional<Cell> walk_border(std::size_t rows, std::size_t cols, BlobCells& taken, Cell start) {
  const std::uint8_t first = taken.first_ring(start.row, start.col);
  if (first == BlobCells::found_nothing) return std::nullopt;
  for (std::size_t d = first; d < cols; ++d) {
    const std::size_t top = start.row >= d ? start.row - d : 0;
    const std::size_t bottom = std::min(start.row + d, rows - 1);
    const std::size_t left = start.col >= d ? start.col - d : 0;
    const std::size_t right = std::min(start.col + d, cols - 1);
    std::optional<Cell> found;
    if (const auto c = taken.free_in_row(top, left, right)) {
      found = Cell{top, *c};
    } else if (bottom > top + 1) {
      // Rows between top and bottom: leftmost column before rightmost, row by
      // row. With d >= 1 and at least two columns, left < right.
      const auto at_left = taken.free_in_col(left, top + 1, bottom - 1);
      const auto at_right = taken.free_in_col(right, top + 1, bottom - 1);
      if (at_left && (!at_right || *at_left <= *at_right)) {
        found = Cell{*at_left, left};
      } else if (at_right) {
        found = Cell{*at_right, right};
      }
    }
    if (!found && bottom != top)
      if (const auto c = taken.free_in_row(bottom, left, right)) found = Cell{bottom, *c};
    if (found) {
      taken.walked(start.row, start.col, static_cast<std::uint8_t>(std::min<std::size_t>(d, 254)));
      return found;
    }
  }
  // With more columns than a ring number fits in, remember only how far it
  // is safe to skip.
  taken.walked(start.row, start.col,
               cols <= 255 ? BlobCells::found_nothing
                           : static_cast<std::uint8_t>(std::max<std::size_t>(first, 254)));
  return std::nullopt;
}

}  // namespace gapwright
