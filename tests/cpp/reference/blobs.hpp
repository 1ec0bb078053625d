#pragma once
// The plain blob growth that generators/blobs.cpp must reproduce: a set of
// taken cells, every drawn cell looked up in it, and the border walk cell by
// cell.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "generators/blobs.hpp"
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

// Chance that a draw of g, saturated and clamped to an index below n, lands
// on each index.
std::vector<double> index_chances(const gapwright::Gauss& g, std::size_t n);

// Chance that one attempt of a blob repetition adds a cell.
double attempt_chance(const gapwright::Matrix& m, std::span<const std::size_t> fixed,
                      const gapwright::Gauss& col_g, const gapwright::Gauss& row_g,
                      const std::set<std::pair<std::size_t, std::size_t>>& taken);

// One blob, drawn cell by drawn cell, with the border walk cell by cell: its
// cells in the order it takes them, or nothing when it cannot reach its size.
std::optional<CellList> grow_blob(const gapwright::Matrix& m, std::span<const std::size_t> fixed,
                                  const gapwright::BlobPlan& plan);

}  // namespace gw_ref
