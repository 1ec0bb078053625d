/*
 * Looks through a block row by row and stops at the first fixed or missing cell; the block must
 * lie inside the matrix, since nothing here clips it.
 */
#include "reference/blocks.hpp"

#include <cmath>

namespace gw_ref {

bool block_conflicts(const gapwright::Matrix& matrix, std::span<const std::size_t> fixed,
                     const gapwright::Block& b) {
  for (std::size_t r = b.row0; r < b.row0 + b.height; ++r) {
    if (fixed[r] >= b.col0 && fixed[r] < b.col0 + b.width) return true;
    for (std::size_t c = b.col0; c < b.col0 + b.width; ++c)
      if (std::isnan(matrix.at(r, c))) return true;
  }
  return false;
}

}  // namespace gw_ref
