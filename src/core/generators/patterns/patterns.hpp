#pragma once
// The spatial modes of MNAR: solid blocks (blocks.hpp) and blobs around
// random centres (blobs.hpp), pass after pass until the target is met.
#include <cstddef>
#include <span>
#include <string>

#include "errors.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

// Run block or blob passes until `target` cells are listed. Fails with
// CannotRemoveMore when no pass can add a cell any more, and with
// InvalidPattern for a mode that is not a pattern. Blobs may overlap or reach
// cells already missing: when they leave fewer new holes than `target`, warns
// with BlobShortfall.
[[nodiscard]] Result<void> pattern_loop(const Mode& mode, Matrix& matrix,
                                        std::span<const std::size_t> fixed, std::size_t target,
                                        RandomSource& rng, const Warn& warn);

}  // namespace gapwright
