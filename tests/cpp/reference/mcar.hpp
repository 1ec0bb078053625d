#pragma once
// The plain form of MCAR's choice (generators/mcar.cpp): words drawn one by
// one, the sub-table copied out, plain sets.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "random_source.hpp"

namespace gw_ref {

// The holes as (row, column of the whole table) in row-major order of the
// whole table, or nothing when fewer cells are present than requested (and
// then nothing is drawn). `requested` is the count the call owes.
//
// The rule: copy the listed columns out as a table of their own, and number
// its cells row by row. Let P be its present cells and T the count. If
// 2T <= P, draw T distinct present cells; else draw the P - T present cells
// that stay, and the other present cells are the holes. A draw is a cell
// number uniform below the sub-table's size (a 64-bit word, low half first,
// times the size; the high half of the product, redrawn while the low half
// is below 2^64 mod size), drawn again until it names a present cell not
// drawn before.
std::optional<std::vector<std::vector<bool>>> mcar_holes(gapwright::RandomSource& rng,
                                                         std::span<const double> cells,
                                                         std::size_t rows, std::size_t cols,
                                                         std::span<const std::size_t> columns,
                                                         std::size_t requested);

}  // namespace gw_ref
