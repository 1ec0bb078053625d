#pragma once
// The plain pass-by-pass choice that generators/column_choice.cpp (choose_rows)
// must reproduce: one full scan per choice, and the chosen cells written as
// holes before the next pass.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "matrix.hpp"

namespace gw_ref {

using gapwright::Cell;
using gapwright::Comparison;
using gapwright::Matrix;
// Cells listed one by one, as the plain loops hand them around.
using CellList = std::vector<Cell>;

// One choice in one column: walk the rows in order; a row is a candidate when
// its cell in present_col holds a value and is not the row's fixed cell
// (fixed may be empty: nothing fixed); the first candidate is the best so
// far and a later one replaces it only when compare(best, candidate, sample)
// is greater, comparing their values in value_col. Returns the cell (best
// row, present_col).
std::optional<Cell> choose_cell_scan(const Matrix& matrix, std::size_t present_col,
                                     std::size_t value_col, std::span<const std::size_t> fixed,
                                     Comparison how, double sample);

// One MAR choice: the row of a present cell of the target column whose
// driver value ranks best, the earliest row among equals. A driver value
// missing in `start` (the data as the call began) goes after every number;
// one the call removed since goes after every number too, but first under
// MAX, where the hole's NaN is the largest value.
std::optional<Cell> choose_driven_cell(const Matrix& x, const Matrix& start, std::size_t target,
                                       std::size_t driver, Comparison how, double sample);

// Write the hole NaN into every listed cell; returns the number of list
// entries, so a cell listed twice counts twice.
std::size_t remove(Matrix& matrix, std::span<const Cell> cells);

}  // namespace gw_ref
