/*
 * Picks exactly the requested number of present cells in the listed columns by drawing positions
 * until enough distinct ones are found, and returns them as flags in the full matrix shape.
 */
#include "reference/mcar.hpp"

#include <cmath>
#include <cstdint>
#include <set>

namespace gw_ref {
namespace {

std::uint64_t below(gapwright::RandomSource& rng, std::uint64_t n) {
  __extension__ typedef unsigned __int128 wide;
  // This is 2^64 mod n. Rejecting low words below it leaves every result equally likely; for n = 3
  // it is 1, so only a low word of 0 is redrawn. n must not be 0.
  const std::uint64_t threshold = (0 - n) % n;
  for (;;) {
    const wide m = wide{gapwright::next_double_word(rng)} * n;
    if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
  }
}

}  // namespace

std::optional<std::vector<std::vector<bool>>> mcar_holes(gapwright::RandomSource& rng,
                                                         std::span<const double> cells,
                                                         std::size_t rows, std::size_t cols,
                                                         std::span<const std::size_t> columns,
                                                         std::size_t requested) {
  const std::size_t k = columns.size();
  std::vector<double> sub;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t j = 0; j < k; ++j) sub.push_back(cells[r * cols + columns[j]]);
  std::set<std::size_t> present;
  for (std::size_t i = 0; i < sub.size(); ++i)
    if (!std::isnan(sub[i])) present.insert(i);
  if (present.size() < requested) return std::nullopt;
  // Draws the smaller side: with 10 present and 7 requested, the 3 cells to keep are drawn
  // instead.
  const bool draw_holes = 2 * requested <= present.size();
  const std::size_t draws = draw_holes ? requested : present.size() - requested;
  std::set<std::size_t> drawn;
  while (drawn.size() < draws) {
    // Missing cells and repeats use up a draw without counting.
    const auto i = static_cast<std::size_t>(below(rng, sub.size()));
    if (present.count(i) != 0) drawn.insert(i);
  }
  std::vector<std::vector<bool>> holes(rows, std::vector<bool>(cols, false));
  for (const std::size_t i : present)
    if ((drawn.count(i) != 0) == draw_holes) holes[i / k][columns[i % k]] = true;
  return holes;
}

}  // namespace gw_ref
