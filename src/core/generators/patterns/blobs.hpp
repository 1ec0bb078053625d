#pragma once
// Blobs of the BLOB mode: their plans, and one pass that grows them all.
//
// A blob repeats one step until it holds its size: draw a cell from the
// blob's column and row normals (saturated and clamped to the matrix). A
// drawn cell that is neither fixed nor missing is taken when the blob does
// not hold it yet; when it does, the border walk from it takes the first
// cell that is neither fixed nor held, searching the borders of growing
// squares around it (d = 0 .. cols - 1, clipped to the matrix): rows top to
// bottom, the first and last row left to right, the rows between only their
// leftmost then rightmost column. A blob whose next cell has less than
// negligible_chance per attempt gives up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "matrix.hpp"
#include "mode.hpp"
#include "random_source.hpp"

namespace gapwright {

// A redraw loop whose next success has a smaller chance than this per attempt
// is treated as unable to progress: it would wait a million draws on average.
// Such chances come from cells that only the far tail of a normal draw reaches
// (a blob cell 6 standard deviations out comes once in ~10^9 draws).
constexpr double negligible_chance = 0x1p-20;

struct BlobPlan {
  std::size_t centre_col = 0;
  std::size_t centre_row = 0;
  std::size_t size = 0;
  std::uint64_t seed = 0;
};

// Centre column, centre row, size (the last blob takes what is left) and
// child seed, blob by blob.
std::vector<BlobPlan> plan_blobs(RandomSource& rng, std::size_t count, std::size_t rows,
                                 std::size_t cols, std::size_t remaining);

// Grow every blob of a pass on up to `width` workers, each from its own
// source and reading the matrix as it stands, with the cell set that suits
// the width of the matrix. The cells of all blobs gather in `holes`, one bit
// per cell, row-major (blobs may share cells). False when a blob cannot reach
// its size.
bool grow_pass(const Matrix& matrix, std::span<const std::size_t> fixed,
               const std::vector<BlobPlan>& plans, std::size_t width,
               std::vector<std::uint64_t>& holes);

// One blob pass: plan the blobs and grow them all from the matrix as it stood
// when the pass started, so the cells do not depend on which worker grows
// which blob. Only when every blob reached its size are the cells written.
// Returns the number of listed cells (a cell in two blobs counts twice), or
// nothing; adds the cells that were present and are now holes to `placed`.
std::optional<std::size_t> blob_pass(const mode::BLOB& blob, Matrix& matrix,
                                     std::span<const std::size_t> fixed, std::size_t remaining,
                                     RandomSource& rng, std::size_t& placed);

}  // namespace gapwright
