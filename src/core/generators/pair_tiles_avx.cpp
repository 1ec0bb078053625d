// Built with AVX enabled; called only where the processor has it.
#include <immintrin.h>

#include "generators/pair_tiles_kernel.hpp"

namespace gapwright {
namespace {

// Four lanes: the eight b columns of a tile make two groups, so pairs 0 to 3 share one vector and
// 4 to 7 the next.
struct Avx {
  using V = __m256d;
  static constexpr std::size_t width = 4;
  static V load(const double* at) { return _mm256_loadu_pd(at); }
  static void store(double* at, V v) { _mm256_storeu_pd(at, v); }
  static V all(double x) { return _mm256_set1_pd(x); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V both(V x, V y) { return _mm256_cmp_pd(x, y, _CMP_ORD_Q); }  // neither is NaN
  // A NaN difference in a skipped lane becomes +0.0 here, so it does not reach the sums.
  static V keep(V mask, V v) { return _mm256_and_pd(mask, v); }
};

}  // namespace

void tile_passes_avx(const Tile& t, std::size_t rows, PairState& p) { tile_passes<Avx>(t, rows, p); }
// Adds onto sums, which tile_product_sums has zeroed.
void product_sums_avx(const ProductTile& t, std::size_t rows, double* sums) {
  product_sums<Avx>(t, rows, sums);
}

}  // namespace gapwright
