#include "reference/blobs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "float_bits.hpp"
#include "random_source.hpp"

namespace gw_ref {

using namespace gapwright;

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

std::optional<Cell> ring_walk(std::size_t rows, std::size_t cols,
                              std::span<const std::size_t> fixed,
                              const std::function<bool(Cell)>& taken, Cell start) {
  auto usable = [&](std::size_t r, std::size_t c) { return fixed[r] != c && !taken({r, c}); };
  for (std::size_t d = 0; d < cols; ++d) {
    farthest_ring = std::max(farthest_ring, d);
    const std::size_t top = start.row >= d ? start.row - d : 0;
    const std::size_t bottom = std::min(start.row + d, rows - 1);
    for (std::size_t r = top; r <= bottom; ++r) {
      if (r + d == start.row || r == start.row + d) {
        // A whole row of the ring.
        const std::size_t left = start.col >= d ? start.col - d : 0;
        const std::size_t right = std::min(start.col + d, cols - 1);
        for (std::size_t c = left; c <= right; ++c)
          if (usable(r, c)) return Cell{r, c};
      } else {
        // Only the two cells d columns away.
        if (start.col >= d && usable(r, start.col - d)) return Cell{r, start.col - d};
        if (start.col + d < cols && usable(r, start.col + d)) return Cell{r, start.col + d};
      }
    }
  }
  return std::nullopt;
}

std::vector<double> index_chances(const Gauss& g, std::size_t n) {
  // A draw lands on index i when it falls in [i, i + 1); below 1 it lands on
  // 0 and from n - 1 on it lands on n - 1. So each chance is a difference of
  // the normal distribution function at the two edges, the outer edges at
  // minus and plus infinity.
  const auto below = [&g](double x) {
    return 0.5 * std::erfc(-(x - g.mean) / (g.std_dev * std::sqrt(2.0)));
  };
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double low = i == 0 ? 0.0 : below(static_cast<double>(i));
    const double high = i + 1 == n ? 1.0 : below(static_cast<double>(i + 1));
    out[i] = high - low;
  }
  return out;
}

double attempt_chance(const Matrix& m, std::span<const std::size_t> fixed, const Gauss& col_g,
                      const Gauss& row_g,
                      const std::vector<bool>& taken) {
  const std::size_t rows = m.rows(), cols = m.cols();
  const std::vector<double> col_chance = index_chances(col_g, cols);
  const std::vector<double> row_chance = index_chances(row_g, rows);
  // The walk reaches every cell within cols - 1 rows of the drawn one (its
  // widest square spans all columns): look at each of them.
  const auto walk_finds = [&](std::size_t r) {
    const std::size_t reach = cols - 1;
    for (std::size_t q = r >= reach ? r - reach : 0; q < rows && q <= r + reach; ++q)
      for (std::size_t c = 0; c < cols; ++c)
        if (fixed[q] != c && !taken[q * cols + c]) return true;
    return false;
  };
  double chance = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    const bool finds = walk_finds(r);
    for (std::size_t c = 0; c < cols; ++c) {
      if (fixed[r] == c || std::isnan(m.at(r, c))) continue;
      if (!taken[r * cols + c] || finds) chance += row_chance[r] * col_chance[c];
    }
  }
  return chance;
}

std::optional<CellList> grow_blob(const Matrix& m, std::span<const std::size_t> fixed,
                                  const BlobPlan& plan) {
  const std::size_t rows = m.rows(), cols = m.cols();
  const Gauss col_g{static_cast<double>(plan.centre_col), 0.05 * static_cast<double>(cols)};
  const Gauss row_g{static_cast<double>(plan.centre_row), 0.25 * static_cast<double>(rows)};
  RandomSource rng = expand_seed(plan.seed);
  // A flag per cell: the walks of wide blobs look up cells by the million.
  std::vector<bool> taken(rows * cols);
  const auto is_taken = [&](Cell c) { return taken[c.row * cols + c.col]; };
  CellList cells;
  for (std::size_t added = 0; added < plan.size; ++added) {
    std::size_t failures = 0;
    for (;;) {
      const std::size_t c = std::min(cols - 1, saturating_index(col_g.sample(rng)));
      const std::size_t r = std::min(rows - 1, saturating_index(row_g.sample(rng)));
      if (fixed[r] != c && !std::isnan(m.at(r, c))) {
        if (!taken[r * cols + c]) {
          taken[r * cols + c] = true;
          cells.push_back({r, c});
          break;
        }
        if (auto near = ring_walk(rows, cols, fixed, is_taken, {r, c})) {
          taken[near->row * cols + near->col] = true;
          cells.push_back(*near);
          break;
        }
      }
      if (++failures == 1024 && attempt_chance(m, fixed, col_g, row_g, taken) < negligible_chance)
        return std::nullopt;
    }
  }
  return cells;
}

}  // namespace gw_ref
