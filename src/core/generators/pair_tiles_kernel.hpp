#pragma once
// The passes of tile_coefficients over a vector type's operations `Ops`,
// included by each file that builds them for one width. Internal linkage and
// no library header, so nothing built for a wider width leaks to callers.
#include <cstddef>

#include "generators/pair_tiles.hpp"

namespace gapwright {
namespace {

// The b columns' cells of a block of rows, W columns interleaved per row, so
// one load fills a vector with W pairs' values.
constexpr std::size_t block_rows = 256;

// Each lane of a vector holds one pair's sum and takes the same IEEE
// operations a scalar sum would (no fused multiply-add), so it keeps the very
// same double. A row a pair skips adds +0.0, which leaves its sums as they are
// (a sum that starts at +0.0 never becomes -0.0).
template <class Ops, bool Second>
inline void tile_pass(const Tile& t, std::size_t rows, PairState& p) {
  using V = typename Ops::V;
  constexpr std::size_t W = Ops::width, groups = tile_bs / W;
  static_assert(tile_bs % W == 0);
  alignas(64) double stage[groups][block_rows][W];
  const V one = Ops::all(1.0);
  for (std::size_t r0 = 0; r0 < rows; r0 += block_rows) {
    const std::size_t n = rows - r0 < block_rows ? rows - r0 : block_rows;
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t l = 0; l < W; ++l) {
        const double* b = t.b[g * W + l] + r0;
        for (std::size_t r = 0; r < n; ++r) stage[g][r][l] = b[r];
      }
    for (std::size_t i = 0; i < tile_as; ++i) {
      const double* a = t.a[i] + r0;
      for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = i * tile_bs + g * W;
        const V shift_a = Ops::load(p.shift_a + k), shift_b = Ops::load(p.shift_b + k);
        const V mean_a = Ops::load(p.mean_a + k), mean_b = Ops::load(p.mean_b + k);
        V s1 = Ops::load(p.s1 + k), s2 = Ops::load(p.s2 + k), s3 = Ops::load(p.s3 + k);
        for (std::size_t r = 0; r < n; ++r) {
          const V x = Ops::all(a[r]), y = Ops::load(stage[g][r]);
          const auto both = Ops::both(x, y);
          if constexpr (!Second) {
            s1 = Ops::add(s1, Ops::keep(both, Ops::sub(x, shift_a)));
            s2 = Ops::add(s2, Ops::keep(both, Ops::sub(y, shift_b)));
            s3 = Ops::add(s3, Ops::keep(both, one));
          } else {
            const V dx = Ops::keep(both, Ops::sub(Ops::sub(x, shift_a), mean_a));
            const V dy = Ops::keep(both, Ops::sub(Ops::sub(y, shift_b), mean_b));
            s1 = Ops::add(s1, Ops::mul(dx, dx));
            s2 = Ops::add(s2, Ops::mul(dy, dy));
            s3 = Ops::add(s3, Ops::mul(dx, dy));
          }
        }
        Ops::store(p.s1 + k, s1);
        Ops::store(p.s2 + k, s2);
        Ops::store(p.s3 + k, s3);
      }
    }
  }
}

// The first pass leaves the sums and counts; the second starts from zeros.
template <class Ops>
inline void tile_passes(const Tile& t, std::size_t rows, PairState& p) {
  tile_pass<Ops, false>(t, rows, p);
  for (std::size_t k = 0; k < tile_pairs; ++k) {
    p.count[k] = p.s3[k];
    p.mean_a[k] = p.s1[k] / p.count[k];
    p.mean_b[k] = p.s2[k] / p.count[k];
    p.s1[k] = p.s2[k] = p.s3[k] = 0.0;
  }
  tile_pass<Ops, true>(t, rows, p);
}

// The product sums of complete columns around their own moments: per row
// the centred values of a and of b multiplied, each pair's sum in row order.
// The centred b values of a block are staged once for all the a columns.
template <class Ops>
inline void product_sums(const ProductTile& t, std::size_t rows, double* sums) {
  using V = typename Ops::V;
  constexpr std::size_t W = Ops::width, groups = tile_bs / W;
  alignas(64) double stage[groups][block_rows][W];
  alignas(64) double centred_a[tile_as][block_rows];
  for (std::size_t r0 = 0; r0 < rows; r0 += block_rows) {
    const std::size_t n = rows - r0 < block_rows ? rows - r0 : block_rows;
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t l = 0; l < W; ++l) {
        const std::size_t j = g * W + l;
        const double* b = t.columns.b[j] + r0;
        for (std::size_t r = 0; r < n; ++r) stage[g][r][l] = (b[r] - t.shift_b[j]) - t.mean_b[j];
      }
    for (std::size_t i = 0; i < tile_as; ++i) {
      const double* a = t.columns.a[i] + r0;
      for (std::size_t r = 0; r < n; ++r) centred_a[i][r] = (a[r] - t.shift_a[i]) - t.mean_a[i];
    }
    for (std::size_t i = 0; i < tile_as; ++i)
      for (std::size_t g = 0; g < groups; ++g) {
        double* at = sums + i * tile_bs + g * W;
        V s = Ops::load(at);
        for (std::size_t r = 0; r < n; ++r)
          s = Ops::add(s, Ops::mul(Ops::all(centred_a[i][r]), Ops::load(stage[g][r])));
        Ops::store(at, s);
      }
  }
}

}  // namespace
}  // namespace gapwright
