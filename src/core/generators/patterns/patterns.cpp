#include "generators/patterns/patterns.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "float_bits.hpp"
#include "generators/patterns/blobs.hpp"
#include "generators/patterns/blocks.hpp"
#include "generators/fixed_cells.hpp"

namespace gapwright {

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
      return std::unexpected(InvalidPattern{mode});
    }
  }
  if (std::holds_alternative<mode::BLOB>(mode) && placed < target && warn)
    warn(BlobShortfall{placed, target});
  return {};
}

}  // namespace gapwright
