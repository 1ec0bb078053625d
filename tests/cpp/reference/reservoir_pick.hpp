#pragma once
// The plain form of reservoir_pick_into (random_source.cpp): a new list per
// pick.
#include <cstddef>
#include <vector>

#include "random_source.hpp"

namespace gw_ref {

// min(k, end - start) distinct values of [start, end), Algorithm R, in slot
// order: the first k values fill the slots, then value v (the i-th seen,
// from 0) replaces slot x when the draw x of [0, i] is below k.
std::vector<std::size_t> reservoir_pick(gapwright::RandomSource& rng, std::size_t start,
                                        std::size_t end, std::size_t k);

}  // namespace gw_ref
