#pragma once
// Pearson coefficients of many pairs of columns over the rows both columns of
// a pair hold, a tile of pairs sharing each pass over the rows.
//
// Plain arrays only: this header is also compiled with wider vector
// instructions (pair_tiles_avx.cpp), and an inline function of a library
// header compiled there could be the one the linker keeps for every caller.
#include <cstddef>

namespace gapwright {

// Up to tile_as columns a against up to tile_bs columns b. Unused places
// repeat a column and write nowhere (a null out).
inline constexpr std::size_t tile_as = 4, tile_bs = 8, tile_pairs = tile_as * tile_bs;

struct Tile {
  const double* a[tile_as];
  const double* b[tile_bs];
  double* out[tile_pairs];  // pair (i, j) at i * tile_bs + j
};

// Every pair's coefficient summed exactly as a pass of its own over the rows
// both hold would sum it, in row order: each column shifted by its value in
// the first such row, means of the shifted values, then squares and products
// around them, with population divisors. Fewer than two such rows give NaN.
// Every width of vector gives the same bits; `widest` false keeps to the
// narrowest one every processor of the kind has.
void tile_coefficients(const Tile& t, std::size_t rows, bool widest = true);

// Per pair, in tile order: the shifts, the means and counts of the first
// pass, and the sums of the pass under way. No initialisers: see above.
struct PairState {
  alignas(64) double shift_a[tile_pairs], shift_b[tile_pairs];
  alignas(64) double mean_a[tile_pairs], mean_b[tile_pairs], count[tile_pairs];
  alignas(64) double s1[tile_pairs], s2[tile_pairs], s3[tile_pairs];
};

// Columns without a missing cell, each with the first value it is shifted by
// and the mean of what is left.
struct ProductTile {
  Tile columns;
  double shift_a[tile_as], mean_a[tile_as], shift_b[tile_bs], mean_b[tile_bs];
};

// Per pair, the sum over all rows in order of the products of the centred
// values, (a - shift_a - mean_a) (b - shift_b - mean_b), into sums[i *
// tile_bs + j].
void tile_product_sums(const ProductTile& t, std::size_t rows, double* sums, bool widest = true);

// The two passes over the rows, and the product sums, four lanes at a time;
// only where the processor has AVX.
void tile_passes_avx(const Tile& t, std::size_t rows, PairState& p);
void product_sums_avx(const ProductTile& t, std::size_t rows, double* sums);

}  // namespace gapwright
