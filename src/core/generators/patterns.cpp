#include "generators/patterns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "generators/common.hpp"
#include "generators/distributions.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

std::size_t lowered(std::size_t limit) { return limit > 0 ? limit - 1 : 0; }

// Which cells a blob holds; one bit per cell of the matrix.
class CellSet {
 public:
  CellSet(std::size_t rows, std::size_t cols) : cols_(cols), bits_((rows * cols + 63) / 64) {}
  bool contains(Cell cell) const {
    const std::size_t i = cell.row * cols_ + cell.col;
    return (bits_[i / 64] >> (i % 64)) & 1u;
  }
  // True when the cell was not there yet.
  bool insert(Cell cell) {
    const std::size_t i = cell.row * cols_ + cell.col;
    const std::uint64_t mask = std::uint64_t{1} << (i % 64);
    if (bits_[i / 64] & mask) return false;
    bits_[i / 64] |= mask;
    return true;
  }

 private:
  std::size_t cols_;
  std::vector<std::uint64_t> bits_;
};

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
double attempt_chance(const Matrix& m, std::span<const std::size_t> fixed, const Gauss& col_g,
                      const Gauss& row_g, const CellSet& taken) {
  const std::size_t rows = m.rows;
  const std::size_t cols = m.cols;
  const std::vector<double> col_chance = index_chances(col_g, cols);
  const std::vector<double> row_chance = index_chances(row_g, rows);
  // prefix[r] = free cells (not fixed, not taken) in rows before r.
  std::vector<std::size_t> prefix(rows + 1, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t free = 0;
    for (std::size_t c = 0; c < cols; ++c)
      if (fixed[r] != c && !taken.contains({r, c})) ++free;
    prefix[r + 1] = prefix[r] + free;
  }
  double chance = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t top = r >= cols - 1 ? r - (cols - 1) : 0;
    const std::size_t bottom = std::min(rows - 1, r + (cols - 1));
    const bool walk_finds = prefix[bottom + 1] > prefix[top];
    double in_row = 0.0;
    for (std::size_t c = 0; c < cols; ++c) {
      if (fixed[r] == c || std::isnan(m.at(r, c))) continue;
      if (!taken.contains({r, c}) || walk_finds) in_row += col_chance[c];
    }
    chance += row_chance[r] * in_row;
  }
  return chance;
}

std::optional<CellList> blob_pass(const mode::BLOB& blob, const Matrix& matrix,
                                  std::span<const std::size_t> fixed, std::size_t remaining,
                                  RandomSource& rng) {
  const std::vector<BlobPlan> plans =
      plan_blobs(rng, blob.count, matrix.rows, matrix.cols, remaining);
  // Every blob grows from its own source and reads the matrix as it stands, so
  // the cells do not depend on which worker grows which blob.
  const auto grown = par::map_ordered(
      plans.size(), [&](std::size_t i) { return grow_blob(matrix, fixed, plans[i]); });
  CellList cells;
  for (const auto& one : grown) {
    if (!one) return std::nullopt;
    cells.insert(cells.end(), one->begin(), one->end());
  }
  return cells;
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
  BlockLimits limits = block_limits(block, matrix.rows, matrix.cols);
  // Ends: with a free cell somewhere, every attempt has at least a
  // 1 / (rows * cols)^2 chance of drawing a 1 x 1 block on it, and each
  // conflict narrows the limits towards 1 x 1 blocks only.
  for (;;) {
    const Block b = draw_block(rng, matrix.rows, matrix.cols, limits);
    if (b.width * b.height > remaining) continue;
    if (block_conflicts(matrix, fixed, b)) {
      limits = {lowered(limits.width), lowered(limits.height)};
      continue;
    }
    CellList cells;
    cells.reserve(b.width * b.height);
    for (std::size_t k = 0; k < b.width * b.height; ++k)
      cells.push_back({b.row0 + k / b.width, b.col0 + k % b.width});
    return cells;
  }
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
  // After this many failed attempts in a row the chance of the next success is
  // worked out once for the repetition; a healthy blob never gets here.
  constexpr std::size_t failures_before_check = 1024;
  const std::size_t rows = matrix.rows;
  const std::size_t cols = matrix.cols;
  const Gauss col_g{static_cast<double>(plan.centre_col), 0.05 * static_cast<double>(cols)};
  const Gauss row_g{static_cast<double>(plan.centre_row), 0.25 * static_cast<double>(rows)};
  RandomSource rng = expand_seed(plan.seed);
  CellSet taken(rows, cols);
  const auto is_taken = [&](Cell cell) { return taken.contains(cell); };
  CellList cells;
  cells.reserve(std::min(plan.size, rows * cols));
  for (std::size_t added = 0; added < plan.size; ++added) {
    std::size_t failures = 0;
    for (;;) {
      const std::size_t c = std::min(cols - 1, saturating_index(col_g.sample(rng)));
      const std::size_t r = std::min(rows - 1, saturating_index(row_g.sample(rng)));
      if (fixed[r] != c && !std::isnan(matrix.at(r, c))) {
        if (taken.insert({r, c})) {
          cells.push_back({r, c});
          break;
        }
        // A neighbourhood cell is taken even when it is already missing.
        if (auto near = border_walk(rows, cols, fixed, is_taken, {r, c})) {
          taken.insert(*near);
          cells.push_back(*near);
          break;
        }
      }
      if (++failures == failures_before_check &&
          attempt_chance(matrix, fixed, col_g, row_g, taken) < negligible_chance)
        return std::nullopt;
    }
  }
  return cells;
}

Result<void> pattern_loop(const Mode& mode, Matrix& matrix, std::span<const std::size_t> fixed,
                          std::size_t target, RandomSource& rng) {
  std::size_t removed = 0;
  // Cells a block may still take; every accepted block takes only such cells.
  std::optional<std::size_t> free_cells;
  while (removed < target) {
    const std::size_t remaining = target - removed;
    const CannotRemoveMore stuck{target, removed};
    CellList cells;
    if (const auto* block = std::get_if<mode::BLOCK>(&mode)) {
      if (!free_cells) free_cells = count_free_cells(matrix, fixed);
      // Without a free cell no block, not even 1 x 1, can ever be accepted.
      if (*free_cells == 0) return std::unexpected(stuck);
      cells = block_pass(*block, matrix, fixed, remaining, rng);
      *free_cells -= cells.size();
    } else if (const auto* blob = std::get_if<mode::BLOB>(&mode)) {
      // Without blobs a pass adds nothing and draws nothing.
      if (blob->count == 0) return std::unexpected(stuck);
      auto grown = blob_pass(*blob, matrix, fixed, remaining, rng);
      if (!grown) return std::unexpected(stuck);
      cells = std::move(*grown);
    } else {
      return std::unexpected(InvalidPattern{"Not a valid pattern! " + debug_text(mode)});
    }
    removed += remove(matrix, cells);
  }
  return {};
}

}  // namespace gapwright
