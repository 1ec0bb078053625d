#pragma once
// How a value mode ranks the candidates of a column.
#include <optional>
#include <variant>

#include "mode.hpp"

namespace gapwright {

// A search keeps its current best and switches to a candidate only when the
// candidate ranks strictly before it: GM by the distance to the sample, MAX
// and MIN by the value, all in the IEEE total order.
enum class Comparison { GM, MAX, MIN };

// GM, MAX and MIN have a comparison; the pattern modes have none.
inline std::optional<Comparison> comparison_for(const Mode& mode) {
  return std::visit(overloaded{
                        [](const mode::GM&) -> std::optional<Comparison> { return Comparison::GM; },
                        [](const mode::MAX&) -> std::optional<Comparison> { return Comparison::MAX; },
                        [](const mode::MIN&) -> std::optional<Comparison> { return Comparison::MIN; },
                        [](const auto&) -> std::optional<Comparison> { return std::nullopt; },
                    },
                    mode);
}

}  // namespace gapwright
