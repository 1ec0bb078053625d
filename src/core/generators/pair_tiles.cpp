/*
 * Computes Pearson coefficients, or sums of centred products, for a tile of 32 column pairs at
 * once, choosing the vector width at run time. tile_coefficients finds each pair's shifts, hands
 * one PairState to the two kernel passes, then turns the sums left there into coefficients.
 * tile_product_sums needs no such search, because its tile already carries shifts and means. Both
 * take the AVX build when the widest is asked for and the processor has it, and otherwise run the
 * kernel on Narrow.
 */
#include "generators/pair_tiles.hpp"

#include <cmath>
#include <cstring>

#include "float_bits.hpp"
#include "generators/pair_tiles_kernel.hpp"

#if defined(GAPWRIGHT_AVX_TILES)
#include <immintrin.h>
#endif

namespace gapwright {
namespace {

#if defined(GAPWRIGHT_AVX_TILES)
// Two lanes: SSE2, which every x86-64 processor has.
struct Narrow {
  using V = __m128d;
  static constexpr std::size_t width = 2;
  static V load(const double* at) { return _mm_loadu_pd(at); }
  static void store(double* at, V v) { _mm_storeu_pd(at, v); }
  static V all(double x) { return _mm_set1_pd(x); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V both(V x, V y) { return _mm_cmpord_pd(x, y); }  // neither is NaN
  static V keep(V mask, V v) { return _mm_and_pd(mask, v); }
};

bool has_avx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#else
// One lane, plain doubles, elsewhere.
struct Narrow {
  using V = double;
  static constexpr std::size_t width = 1;
  static V load(const double* at) { return *at; }
  static void store(double* at, V v) { *at = v; }
  static V all(double x) { return x; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static bool both(V x, V y) { return !std::isnan(x) && !std::isnan(y); }
  static V keep(bool mask, V v) { return mask ? v : 0.0; }
};

bool has_avx() { return false; }
#endif

}  // namespace

#if !defined(GAPWRIGHT_AVX_TILES)
// Never called without AVX; the wide file is not built here.
void tile_passes_avx(const Tile&, std::size_t, PairState&) {}
void product_sums_avx(const ProductTile&, std::size_t, double*) {}
#endif

void tile_coefficients(const Tile& t, std::size_t rows, bool widest) {
  PairState p;
  std::memset(&p, 0, sizeof p);
  for (std::size_t k = 0; k < tile_pairs; ++k) {
    // Pair 13 takes a[1] and b[5], as 13 = 1 * 8 + 5.
    const double *a = t.a[k / tile_bs], *b = t.b[k % tile_bs];
    std::size_t r = 0;
    while (r < rows && (std::isnan(a[r]) || std::isnan(b[r]))) ++r;
    // No row holds both values: the shifts stay 0 and the passes count 0 rows, so the result is
    // NaN.
    if (r == rows) continue;
    p.shift_a[k] = a[r];
    p.shift_b[k] = b[r];
  }
  if (widest && has_avx())
    tile_passes_avx(t, rows, p);
  else
    tile_passes<Narrow>(t, rows, p);
  for (std::size_t k = 0; k < tile_pairs; ++k) {
    if (!t.out[k]) continue;
    // A finite column that is constant over the shared rows is exactly 0 once shifted, so its pair
    // divides 0 by 0 and also gives NaN.
    const double n = p.count[k];
    *t.out[k] = n < 2.0 ? quiet_nan
                        : (p.s3[k] / n) / (std::sqrt(p.s1[k] / n) * std::sqrt(p.s2[k] / n));
  }
}

void tile_product_sums(const ProductTile& t, std::size_t rows, double* sums, bool widest) {
  // The kernel adds onto what sums holds, so it has to start from zeros.
  for (std::size_t k = 0; k < tile_pairs; ++k) sums[k] = 0.0;
  if (widest && has_avx())
    product_sums_avx(t, rows, sums);
  else
    product_sums<Narrow>(t, rows, sums);
}

}  // namespace gapwright
