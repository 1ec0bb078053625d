#pragma once
// The plain block check that generators/blocks.cpp (BlockGrid) must agree
// with: every cell of the block looked at.
#include <cstddef>
#include <span>

#include "generators/patterns/blocks.hpp"
#include "matrix.hpp"

namespace gw_ref {

// Whether the block holds a fixed cell or a missing one.
bool block_conflicts(const gapwright::Matrix& matrix, std::span<const std::size_t> fixed,
                     const gapwright::Block& block);

}  // namespace gw_ref
