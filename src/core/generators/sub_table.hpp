#pragma once
// A call on some columns of a table: those columns as a table of their own,
// and the holes made there written back into the whole table.
#include <cstddef>
#include <span>

#include "generators/call_data.hpp"
#include "generators/cell_bits.hpp"
#include "matrix.hpp"

namespace gapwright {

// The listed columns (distinct, each below the table's columns) as a new
// table, in the order listed.
Matrix column_table(const Matrix& table, std::span<const std::size_t> columns);

// The sub-table's holes (its shape: the table's rows by the listed columns)
// written as NaN into the table's listed columns; the same holes in the
// table's shape.
CellBits write_back(Matrix& table, const CellBits& sub_holes,
                    std::span<const std::size_t> columns);

// The cells present before (bits of the data's shape) that are missing in
// the call's result, wherever the result is.
CellBits new_holes(const CellBits& present_before, CallData& data);

}  // namespace gapwright
