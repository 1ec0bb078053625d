#pragma once
// The chance that a blob's next attempt adds a cell, which decides when a
// blob that keeps failing gives up.
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "generators/distributions.hpp"

namespace gapwright {

// Chance that a draw of `g`, turned into an index below n by saturation and
// clamping, lands on each index.
std::vector<double> index_chances(const Gauss& g, std::size_t n);

// Chance that one attempt of a blob repetition adds a cell: the drawn cell is
// neither fixed nor missing, and is either new or has a free cell within reach
// of its border walk (which covers every column of the rows within cols - 1).
// taken.blocked(r, c): the cell is fixed or missing; taken.contains(r, c):
// the blob holds it.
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

}  // namespace gapwright
