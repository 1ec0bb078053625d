/*
 * Walks the range once and spends one draw on each value met after the first k have filled the
 * slots.
 */
#include "reference/reservoir_pick.hpp"

namespace gw_ref {

std::vector<std::size_t> reservoir_pick(gapwright::RandomSource& rng, std::size_t start,
                                        std::size_t end, std::size_t k) {
  std::vector<std::size_t> slots;
  std::size_t seen = 0;
  for (std::size_t v = start; v < end; ++v, ++seen) {
    if (slots.size() < k) {
      slots.push_back(v);
      continue;
    }
    // With k = 0 this draw still happens for each value, though x < 0 cannot hold.
    const std::size_t x = gapwright::uniform_below(rng, seen + 1);
    if (x < k) slots[x] = v;
  }
  return slots;
}

}  // namespace gw_ref
