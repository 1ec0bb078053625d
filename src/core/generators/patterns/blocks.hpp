#pragma once
// Solid blocks of the BLOCK mode: their limits, their draws, and the check
// that a drawn block takes only free cells.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "kernels/position_set.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

// Largest block as columns and rows; set at the start of every block pass.
struct BlockLimits {
  std::size_t width = 0;
  std::size_t height = 0;
};
BlockLimits block_limits(const mode::BLOCK& block, std::size_t rows, std::size_t cols);

struct Block {
  std::size_t row0 = 0;
  std::size_t col0 = 0;
  std::size_t width = 0;
  std::size_t height = 0;
};

// Four draws in this order: col0, row0, width, height; never past the last
// row or column.
Block draw_block(RandomSource& rng, std::size_t rows, std::size_t cols, BlockLimits limits);

// The missing cells of every column as a position set over the rows, so that
// a block's check costs a lookup per column instead of one per cell.
class BlockGrid {
 public:
  BlockGrid(const Matrix& m, std::span<const std::size_t> fixed);
  // Whether the block holds a fixed cell or a missing one.
  bool conflicts(const Block& b) const;
  // The block's cells are missing from now on.
  void fill(const Block& b);

 private:
  std::span<const std::size_t> fixed_;
  std::optional<std::size_t> one_fixed_;
  std::vector<PositionSet> missing_;
};

// Redraw blocks until one holds at most `remaining` cells and no conflict;
// each conflict lowers both limits by one. Needs at least one free cell
// (present and not fixed), which guarantees that a 1 x 1 block can be
// accepted.
Block accepted_block(const mode::BLOCK& block, std::size_t rows, std::size_t cols,
                     const BlockGrid& grid, std::size_t remaining, RandomSource& rng);

}  // namespace gapwright
