#include "generators/patterns/blocks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "float_bits.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

std::size_t lowered(std::size_t limit) { return limit > 0 ? limit - 1 : 0; }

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


BlockGrid::BlockGrid(const Matrix& m, std::span<const std::size_t> fixed) : fixed_(fixed) {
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

bool BlockGrid::conflicts(const Block& b) const {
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

void BlockGrid::fill(const Block& b) {
  for (std::size_t c = b.col0; c < b.col0 + b.width; ++c)
    for (std::size_t r = b.row0; r < b.row0 + b.height; ++r) missing_[c].insert(r);
}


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

}  // namespace gapwright
