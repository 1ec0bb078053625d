#pragma once
// The spatial modes of MNAR: solid blocks and blobs around random centres.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors.hpp"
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
// Whether the block holds a fixed cell or a missing one.
bool block_conflicts(const Matrix& matrix, std::span<const std::size_t> fixed, const Block& block);
// Redraw blocks until one holds at most `remaining` cells and no conflict;
// each conflict lowers both limits by one. Needs at least one free cell (present
// and not fixed), which guarantees that a 1 x 1 block can be accepted.
CellList block_pass(const mode::BLOCK& block, const Matrix& matrix,
                    std::span<const std::size_t> fixed, std::size_t remaining, RandomSource& rng);

struct BlobPlan {
  std::size_t centre_col = 0;
  std::size_t centre_row = 0;
  std::size_t size = 0;
  std::uint64_t seed = 0;
};

// Centre column, centre row, size (the last blob takes what is left) and
// child seed, blob by blob.
std::vector<BlobPlan> plan_blobs(RandomSource& rng, std::size_t count, std::size_t rows,
                                 std::size_t cols, std::size_t remaining);

// The first cell, searching outwards from start over the borders of growing
// clipped squares (d = 0 .. cols - 1), that is not its row's fixed cell and
// not taken. Rows top to bottom; first and last row left to right, rows
// between only their leftmost then rightmost column.
std::optional<Cell> border_walk(std::size_t rows, std::size_t cols,
                                std::span<const std::size_t> fixed,
                                const std::function<bool(Cell)>& taken, Cell start);

// Grow one blob to exactly plan.size distinct cells from its own source, or
// nothing when it cannot reach that many (see negligible_chance).
std::optional<CellList> grow_blob(const Matrix& matrix, std::span<const std::size_t> fixed,
                                  const BlobPlan& plan);

// Run block or blob passes until `target` cells are listed. Fails with
// CannotRemoveMore when no pass can add a cell any more, and with
// InvalidPattern for a mode that is not a pattern. Blobs may overlap or reach
// cells already missing: when they leave fewer new holes than `target`, warns
// with blob_shortfall_text.
[[nodiscard]] Result<void> pattern_loop(const Mode& mode, Matrix& matrix,
                                        std::span<const std::size_t> fixed, std::size_t target,
                                        RandomSource& rng, const Warn& warn);
std::string blob_shortfall_text(std::size_t placed, std::size_t target);

}  // namespace gapwright
