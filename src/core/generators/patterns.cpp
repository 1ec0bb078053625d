#include "generators/patterns.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "generators/blob_chunks.hpp"
#include "generators/blob_draws.hpp"
#include "generators/blob_rows.hpp"
#include "generators/common.hpp"
#include "generators/distributions.hpp"
#include "generators/position_set.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

std::size_t lowered(std::size_t limit) { return limit > 0 ? limit - 1 : 0; }

// Bits of the cells that hold NaN, row-major (cell (r, c) at r * cols + c),
// and optionally also the fixed cells. Blocks of 64 rows fill whole words, so
// they are filled in parallel.
std::vector<std::uint64_t> cell_bits(const Matrix& m, std::span<const std::size_t> fixed) {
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

// The missing cells of every column as a position set over the rows, so that
// a block's check costs a lookup per column instead of one per cell.
class BlockGrid {
 public:
  BlockGrid(const Matrix& m, std::span<const std::size_t> fixed) : fixed_(fixed) {
    const std::size_t rows = m.rows(), cols = m.cols();
    std::vector<std::vector<std::uint64_t>> words(cols,
                                                  std::vector<std::uint64_t>((rows + 63) / 64));
    // Word w of every column covers rows 64 w .. 64 w + 63: one task per word.
    par::for_ranges((rows + 63) / 64,
                    [&](std::size_t first, std::size_t last) {
                      for (std::size_t w = first; w < last; ++w)
                        for (std::size_t r = w * 64; r < std::min(rows, w * 64 + 64); ++r)
                          for (std::size_t c = 0; c < cols; ++c)
                            if (std::isnan(m.at(r, c))) words[c][w] |= std::uint64_t{1} << (r % 64);
                    },
                    16);
    missing_.resize(cols);
    par::for_each_index(
        cols, [&](std::size_t c) { missing_[c] = PositionSet(rows, std::move(words[c])); });
    // BLOCK fixes one column for every row; then one comparison checks them all.
    if (!fixed.empty() &&
        std::all_of(fixed.begin(), fixed.end(), [&](std::size_t f) { return f == fixed[0]; }))
      one_fixed_ = fixed[0];
  }

  bool conflicts(const Block& b) const {
    if (one_fixed_) {
      if (*one_fixed_ >= b.col0 && *one_fixed_ < b.col0 + b.width) return true;
    } else {
      for (std::size_t r = b.row0; r < b.row0 + b.height; ++r)
        if (fixed_[r] >= b.col0 && fixed_[r] < b.col0 + b.width) return true;
    }
    for (std::size_t c = b.col0; c < b.col0 + b.width; ++c) {
      const std::size_t r = missing_[c].next(b.row0);
      if (r != PositionSet::npos && r < b.row0 + b.height) return true;
    }
    return false;
  }

  void fill(const Block& b) {
    for (std::size_t c = b.col0; c < b.col0 + b.width; ++c)
      for (std::size_t r = b.row0; r < b.row0 + b.height; ++r) missing_[c].insert(r);
  }

 private:
  std::span<const std::size_t> fixed_;
  std::optional<std::size_t> one_fixed_;
  std::vector<PositionSet> missing_;
};

Block accepted_block(const mode::BLOCK& block, std::size_t rows, std::size_t cols,
                     const BlockGrid& grid, std::size_t remaining, RandomSource& rng) {
  BlockLimits limits = block_limits(block, rows, cols);
  // Ends: with a free cell somewhere, every attempt has at least a
  // 1 / (rows * cols)^2 chance of drawing a 1 x 1 block on it, and each
  // conflict narrows the limits towards 1 x 1 blocks only.
  for (;;) {
    const Block b = draw_block(rng, rows, cols, limits);
    if (b.width * b.height > remaining) continue;
    if (grid.conflicts(b)) {
      limits = {lowered(limits.width), lowered(limits.height)};
      continue;
    }
    return b;
  }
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

// The border walk of border_walk() over a blob's cells, a row or column stretch
// of the square's border at a time, from the first ring that can still hold
// a usable cell.
std::optional<Cell> walk_border(std::size_t rows, std::size_t cols, BlobCells& taken, Cell start) {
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

// The walk of a repetition whose drawn cell the blob already holds.
std::optional<Cell> find_near(BlobCells& taken, std::size_t rows, std::size_t cols, Cell start) {
  return walk_border(rows, cols, taken, start);
}
template <class Word>
std::optional<Cell> find_near(RowCells<Word>& taken, std::size_t rows, std::size_t, Cell start) {
  return taken.walk(rows, start);
}

// Chance that a draw of `g`, turned into an index below n by saturation and
// clamping, lands on each index.
std::vector<double> index_chances(const Gauss& g, std::size_t n) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Values below 1 (negative ones too) give 0; values from n - 1 on give n - 1.
    const double low = i == 0 ? -inf : static_cast<double>(i);
    const double high = i + 1 == n ? inf : static_cast<double>(i + 1);
    out[i] = standard_normal_between((low - g.mean) / g.std_dev, (high - g.mean) / g.std_dev);
  }
  return out;
}

// Chance that one attempt of a blob repetition adds a cell: the drawn cell is
// neither fixed nor missing, and is either new or has a free cell within reach
// of its border walk (which covers every column of the rows within cols - 1).
template <class Cells>
double attempt_chance(std::size_t rows, std::size_t cols, std::span<const std::size_t> fixed,
                      const Gauss& col_g, const Gauss& row_g, const Cells& taken) {
  const std::vector<double> col_chance = index_chances(col_g, cols);
  const std::vector<double> row_chance = index_chances(row_g, rows);
  // prefix[r] = free cells (not fixed, not taken) in rows before r.
  std::vector<std::size_t> prefix(rows + 1, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t free = 0;
    for (std::size_t c = 0; c < cols; ++c)
      if (fixed[r] != c && !taken.contains(r, c)) ++free;
    prefix[r + 1] = prefix[r] + free;
  }
  double chance = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t top = r >= cols - 1 ? r - (cols - 1) : 0;
    const std::size_t bottom = std::min(rows - 1, r + (cols - 1));
    const bool walk_finds = prefix[bottom + 1] > prefix[top];
    double in_row = 0.0;
    for (std::size_t c = 0; c < cols; ++c) {
      if (taken.blocked(r, c)) continue;
      if (!taken.contains(r, c) || walk_finds) in_row += col_chance[c];
    }
    chance += row_chance[r] * in_row;
  }
  return chance;
}

// The cells of a blob's attempts, a chunk at a time, each fetched a few
// attempts before the set logic reads it. Draws made and never used only
// advance the blob's own source, which is dropped with the blob.
template <class Cells>
class AttemptCells {
 public:
  AttemptCells(ChunkedDraws& draws, const Cells& cells) : draws_(draws), cells_(cells) {}

  // still_needed: cells the blob has yet to add.
  Cell next(std::size_t still_needed) {
    if (at_ == batch_.size()) {
      batch_ = draws_.next(still_needed);
      at_ = 0;
      for (std::size_t i = 0; i < std::min(ahead, batch_.size()); ++i)
        cells_.prefetch(batch_[i].row, batch_[i].col);
    }
    if (at_ + ahead < batch_.size()) cells_.prefetch(batch_[at_ + ahead].row, batch_[at_ + ahead].col);
    return batch_[at_++];
  }

 private:
  static constexpr std::size_t ahead = 32;
  ChunkedDraws& draws_;
  const Cells& cells_;
  std::span<const Cell> batch_;
  std::size_t at_ = 0;
};

// The column and the row distribution of a blob.
Gauss col_gauss(const BlobPlan& plan, std::size_t cols) {
  return {static_cast<double>(plan.centre_col), 0.05 * static_cast<double>(cols)};
}
Gauss row_gauss(const BlobPlan& plan, std::size_t rows) {
  return {static_cast<double>(plan.centre_row), 0.25 * static_cast<double>(rows)};
}

// Grow one blob into `taken` (reset for the pass, nothing held). False when
// the blob cannot reach its size (see negligible_chance).
template <class Cells>
bool grow(std::size_t rows, std::size_t cols, std::span<const std::size_t> fixed,
          const BlobPlan& plan, ChunkedDraws& chunks, Cells& taken) {
  // After this many failed attempts in a row the chance of the next success is
  // worked out once for the repetition; a healthy blob never gets here.
  constexpr std::size_t failures_before_check = 1024;
  if (plan.size == 0) return true;
  if constexpr (requires { taken.full_rows(); }) chunks.watch_full_rows(taken.full_rows(), cols - 1);
  AttemptCells<Cells> draws(chunks, taken);
  for (std::size_t added = 0; added < plan.size; ++added) {
    std::size_t failures = 0;
    for (;;) {
      const Cell at = draws.next(plan.size - added);
      // Drawn cells must be neither fixed nor missing. A skipped column
      // counts as such a cell: it would have been held or fixed with nothing
      // free within reach.
      const unsigned state =
          at.col == ChunkedDraws::skipped ? 3u : taken.state(at.row, at.col);
      if (state == 0) {
        taken.insert(at.row, at.col);
        break;
      }
      if (state == 2) {
        // A neighbourhood cell is taken even when it is already missing.
        if (const auto near = find_near(taken, rows, cols, at)) {
          taken.insert(near->row, near->col);
          break;
        }
      }
      if (++failures == failures_before_check &&
          attempt_chance(rows, cols, fixed, col_gauss(plan, cols), row_gauss(plan, rows), taken) <
              negligible_chance)
        return false;
    }
  }
  return true;
}

// Grow every blob of a pass on up to `width` workers; a worker keeps one cell
// set (from make()) from blob to blob. The cells of all blobs gather in
// `holes`, one bit per cell. False when a blob cannot reach its size.
template <class Cells, class Make>
bool grow_all(std::size_t rows, std::size_t cols, std::span<const std::size_t> fixed,
              const std::vector<BlobPlan>& plans, std::size_t width, const Make& make,
              std::vector<std::uint64_t>& holes) {
  const std::size_t workers = bounded_workers(plans.size(), width);
  std::vector<std::optional<Cells>> spaces(workers);
  std::vector<std::unique_ptr<ChunkedDraws>> draws(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i)
    draws[i] = std::make_unique<ChunkedDraws>(key_blocks(expand_seed(plans[i].seed)),
                                              col_gauss(plans[i], cols),
                                              row_gauss(plans[i], rows), rows, cols);
  // Largest blobs first, so the workers end close together.
  std::vector<std::size_t> order(plans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return plans[a].size > plans[b].size; });
  std::atomic<bool> stuck{false};
  std::atomic<std::size_t> next{0};
  par::for_each_index(workers, [&](std::size_t worker) {
    for (std::size_t job = next.fetch_add(1, std::memory_order_relaxed); job < plans.size();
         job = next.fetch_add(1, std::memory_order_relaxed)) {
      const std::size_t i = order[job];
      // Once a blob is stuck the pass is lost anyway.
      if (!stuck.load(std::memory_order_relaxed)) {
        auto& taken = spaces[worker];
        if (!taken) taken.emplace(make());
        if (!grow(rows, cols, fixed, plans[i], *draws[i], *taken)) {
          stuck.store(true, std::memory_order_relaxed);
          taken->forget();
        } else {
          // Blobs may share cells, and words: or-ing them in is the same in any order.
          taken->harvest(holes);
        }
      }
      draws[i]->finish();
    }
    // No blob left to start: make draws for the blobs still growing, largest first.
    for (;;) {
      bool growing = false, helped = false;
      for (std::size_t job = 0; job < plans.size() && !helped; ++job) {
        ChunkedDraws& d = *draws[order[job]];
        if (d.done()) continue;
        growing = true;
        helped = d.help();
      }
      if (!growing) break;
      if (!helped) std::this_thread::yield();
    }
  });
  return !stuck.load();
}

// Grow every blob of a pass with the cell set that suits the width of the matrix.
bool grow_pass(const Matrix& matrix, std::span<const std::size_t> fixed,
               const std::vector<BlobPlan>& plans, std::size_t width,
               std::vector<std::uint64_t>& holes) {
  const std::size_t rows = matrix.rows(), cols = matrix.cols();
  const auto by_rows = [&]<class Word>(Word) {
    const auto start = RowCells<Word>::initial(matrix, fixed);
    return grow_all<RowCells<Word>>(
        rows, cols, fixed, plans, width, [&] { return RowCells<Word>(start, cols); }, holes);
  };
  if (cols <= RowCells<std::uint32_t>::max_cols) return by_rows(std::uint32_t{});
  if (cols <= RowCells<std::uint64_t>::max_cols) return by_rows(std::uint64_t{});
  const std::vector<std::uint64_t> blocked = cell_bits(matrix, fixed);
  return grow_all<BlobCells>(
      rows, cols, fixed, plans, width,
      [&] {
        BlobCells taken(rows, cols);
        taken.reset(blocked, fixed);
        return taken;
      },
      holes);
}

// One blob pass: every blob grows from its own source and reads the matrix as
// it stood when the pass started, so the cells do not depend on which worker
// grows which blob. Only when every blob reached its size are the cells
// written. Returns the number of listed cells (a cell in two blobs counts
// twice), or nothing; adds the cells that were present and are now holes to
// `placed`.
std::optional<std::size_t> blob_pass(const mode::BLOB& blob, Matrix& matrix,
                                     std::span<const std::size_t> fixed, std::size_t remaining,
                                     RandomSource& rng, std::size_t& placed) {
  const std::size_t rows = matrix.rows(), cols = matrix.cols();
  const std::vector<BlobPlan> plans = plan_blobs(rng, blob.count, rows, cols, remaining);
  std::vector<std::uint64_t> holes((rows * cols + 63) / 64);
  // Sizes can add up past what fits (when far more is asked than there are
  // cells; such blobs cannot grow anyway): saturate.
  std::size_t listed = 0;
  for (const BlobPlan& p : plans)
    listed = p.size > std::numeric_limits<std::size_t>::max() - listed
                 ? std::numeric_limits<std::size_t>::max()
                 : listed + p.size;
  // Small blobs on a small matrix grow on the calling thread.
  const std::size_t width =
      std::max(listed, rows * cols) < parallel_from_cells ? 1 : plans.size();
  if (!grow_pass(matrix, fixed, plans, width, holes)) return std::nullopt;
  std::atomic<std::size_t> fresh{0};
  par::for_ranges(holes.size(), [&](std::size_t first, std::size_t last) {
    std::size_t n = 0;
    for (std::size_t w = first; w < last; ++w)
      for (std::uint64_t bits = holes[w]; bits != 0; bits &= bits - 1) {
        double& cell = matrix.cells()[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
        n += !std::isnan(cell);
        cell = quiet_nan;
      }
    fresh.fetch_add(n, std::memory_order_relaxed);
  });
  placed += fresh.load();
  return listed;
}

}  // namespace

BlockLimits block_limits(const mode::BLOCK& block, std::size_t rows, std::size_t cols) {
  const std::size_t width = saturating_index(std::floor(block.max_width * static_cast<double>(cols)));
  const std::size_t height =
      saturating_index(std::floor(block.max_height * static_cast<double>(rows)));
  return {width, lowered(height)};
}

Block draw_block(RandomSource& rng, std::size_t rows, std::size_t cols, BlockLimits limits) {
  Block b;
  b.col0 = uniform_below(rng, cols);
  b.row0 = uniform_below(rng, rows);
  // A limit of 0 still allows a size of 1.
  b.width = uniform_between(rng, 1, std::max<std::size_t>(1, std::min(cols - b.col0, limits.width)));
  b.height =
      uniform_between(rng, 1, std::max<std::size_t>(1, std::min(rows - b.row0, limits.height)));
  return b;
}

bool block_conflicts(const Matrix& matrix, std::span<const std::size_t> fixed, const Block& b) {
  for (std::size_t r = b.row0; r < b.row0 + b.height; ++r) {
    if (fixed[r] >= b.col0 && fixed[r] < b.col0 + b.width) return true;
    for (std::size_t c = b.col0; c < b.col0 + b.width; ++c)
      if (std::isnan(matrix.at(r, c))) return true;
  }
  return false;
}

CellList block_pass(const mode::BLOCK& block, const Matrix& matrix,
                    std::span<const std::size_t> fixed, std::size_t remaining, RandomSource& rng) {
  const BlockGrid grid(matrix, fixed);
  const Block b = accepted_block(block, matrix.rows(), matrix.cols(), grid, remaining, rng);
  CellList cells;
  cells.reserve(b.width * b.height);
  for (std::size_t k = 0; k < b.width * b.height; ++k)
    cells.push_back({b.row0 + k / b.width, b.col0 + k % b.width});
  return cells;
}

std::vector<BlobPlan> plan_blobs(RandomSource& rng, std::size_t count, std::size_t rows,
                                 std::size_t cols, std::size_t remaining) {
  std::vector<BlobPlan> plans(count);
  for (std::size_t j = 0; j < count; ++j) {
    BlobPlan& p = plans[j];
    p.centre_col = uniform_below(rng, cols);
    p.centre_row = uniform_below(rng, rows);
    p.size = j + 1 == count ? remaining
                            : uniform_between(rng, 0, std::max<std::size_t>(1, remaining));
    remaining = remaining > p.size ? remaining - p.size : 0;
    p.seed = next_double_word(rng);
  }
  return plans;
}

std::optional<Cell> border_walk(std::size_t rows, std::size_t cols,
                                std::span<const std::size_t> fixed,
                                const std::function<bool(Cell)>& taken, Cell start) {
  auto usable = [&](std::size_t r, std::size_t c) { return fixed[r] != c && !taken({r, c}); };
  for (std::size_t d = 0; d < cols; ++d) {
    const std::size_t top = start.row >= d ? start.row - d : 0;
    const std::size_t bottom = std::min(start.row + d, rows - 1);
    const std::size_t left = start.col >= d ? start.col - d : 0;
    const std::size_t right = std::min(start.col + d, cols - 1);
    for (std::size_t r = top; r <= bottom; ++r) {
      if (r == top || r == bottom) {
        for (std::size_t c = left; c <= right; ++c)
          if (usable(r, c)) return Cell{r, c};
      } else {
        if (usable(r, left)) return Cell{r, left};
        if (usable(r, right)) return Cell{r, right};
      }
    }
  }
  return std::nullopt;
}

std::optional<CellList> grow_blob(const Matrix& matrix, std::span<const std::size_t> fixed,
                                  const BlobPlan& plan) {
  std::vector<std::uint64_t> holes((matrix.rows() * matrix.cols() + 63) / 64);
  if (!grow_pass(matrix, fixed, {plan}, 1, holes)) return std::nullopt;
  CellList cells;
  for (std::size_t w = 0; w < holes.size(); ++w)
    for (std::uint64_t bits = holes[w]; bits != 0; bits &= bits - 1) {
      const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      cells.push_back({i / matrix.cols(), i % matrix.cols()});
    }
  return cells;
}

std::string blob_shortfall_text(std::size_t placed, std::size_t target) {
  return "Blobs placed " + std::to_string(placed) + " of the " + std::to_string(target) +
         " cells requested: blobs overlapped or reached cells that were already missing";
}

Result<void> pattern_loop(const Mode& mode, Matrix& matrix, std::span<const std::size_t> fixed,
                          std::size_t target, RandomSource& rng, const Warn& warn) {
  std::size_t removed = 0, placed = 0;
  // Cells a block may still take, and where the missing ones are; every
  // accepted block takes only such cells.
  std::optional<std::size_t> free_cells;
  std::optional<BlockGrid> grid;
  while (removed < target) {
    const std::size_t remaining = target - removed;
    const CannotRemoveMore stuck{target, removed};
    if (const auto* block = std::get_if<mode::BLOCK>(&mode)) {
      if (!free_cells) free_cells = count_free_cells(matrix, fixed);
      // Without a free cell no block, not even 1 x 1, can ever be accepted.
      if (*free_cells == 0) return std::unexpected(stuck);
      if (!grid) grid.emplace(matrix, fixed);
      const Block b = accepted_block(*block, matrix.rows(), matrix.cols(), *grid, remaining, rng);
      for (std::size_t r = b.row0; r < b.row0 + b.height; ++r)
        std::fill_n(matrix.cells().begin() + static_cast<std::ptrdiff_t>(r * matrix.cols() + b.col0),
                    b.width, quiet_nan);
      grid->fill(b);
      *free_cells -= b.width * b.height;
      removed += b.width * b.height;
    } else if (const auto* blob = std::get_if<mode::BLOB>(&mode)) {
      // Without blobs a pass adds nothing and draws nothing.
      if (blob->count == 0) return std::unexpected(stuck);
      const auto listed = blob_pass(*blob, matrix, fixed, remaining, rng, placed);
      if (!listed) return std::unexpected(stuck);
      removed += *listed;
    } else {
      return std::unexpected(InvalidPattern{"Not a valid pattern! " + debug_text(mode)});
    }
  }
  if (std::holds_alternative<mode::BLOB>(mode) && placed < target && warn)
    warn(blob_shortfall_text(placed, target));
  return {};
}

}  // namespace gapwright
