#pragma once
// The plain blob growth that generators/blobs.cpp must reproduce: a flag per
// taken cell, every drawn cell looked up in it, and the walk from a held cell
// cell by cell.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "generators/patterns/blobs.hpp"
#include "generators/distributions.hpp"
#include "matrix.hpp"
#include "reference/column_choice.hpp"

namespace gw_ref {

using gapwright::Cell;

// The first cell, searching outwards from start over the borders of growing
// clipped squares (d = 0 .. cols - 1), that is not its row's fixed cell and
// not taken. Rows top to bottom; first and last row left to right, rows
// between only their leftmost then rightmost column.
std::optional<Cell> border_walk(std::size_t rows, std::size_t cols,
                                std::span<const std::size_t> fixed,
                                const std::function<bool(Cell)>& taken, Cell start);

// The cell border_walk finds, looking at each cell once: ring d holds the
// cells whose row or column distance from start is d and neither is larger,
// row by row, each row left to right. A cell nearer than d that border_walk
// looks at again in ring d (its clipped first and last rows span the whole
// square) was rejected in its own ring. On a few rows that rescan makes
// border_walk quadratic in the ring, and the walks of wide blobs go hundreds
// of rings out.
std::optional<Cell> ring_walk(std::size_t rows, std::size_t cols,
                              std::span<const std::size_t> fixed,
                              const std::function<bool(Cell)>& taken, Cell start);

// The farthest ring a ring_walk on this thread has reached, so that a test can
// show that its shapes send walks that far.
inline thread_local std::size_t farthest_ring = 0;

// Chance that a draw of g, saturated and clamped to an index below n, lands
// on each index.
std::vector<double> index_chances(const gapwright::Gauss& g, std::size_t n);

// Chance that one attempt of a blob repetition adds a cell; taken holds one
// flag per cell, row-major.
double attempt_chance(const gapwright::Matrix& m, std::span<const std::size_t> fixed,
                      const gapwright::Gauss& col_g, const gapwright::Gauss& row_g,
                      const std::vector<bool>& taken);

// One blob, drawn cell by drawn cell, walking with ring_walk: its cells in the
// order it takes them, or nothing when it cannot reach its size.
std::optional<CellList> grow_blob(const gapwright::Matrix& m, std::span<const std::size_t> fixed,
                                  const gapwright::BlobPlan& plan);

}  // namespace gw_ref
