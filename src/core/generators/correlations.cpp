#include <algorithm>
#include <cmath>
#include <vector>

#include "errors.hpp"
#include "float_bits.hpp"
#include "generators/mar_steps.hpp"
#include "generators/pair_tiles.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

// Per column: how many cells are missing, and for a column without a missing
// cell its first value (subtracted before averaging, so a column of one
// repeated value centres to exact zeros, which a plain sum / n mean of, say,
// three times 0.1 does not), the mean of what is left and the sum of squares
// around it. A centred value is (x - shift) - mean, recomputed where needed
// rather than stored: always the same double.
struct Moments {
  std::vector<double> shift, mean, squares;
  std::vector<std::size_t> missing;
};

// Each column's sums run over the rows in row order, one column per task. A
// column that misses a cell is only ever taken pairwise, so its sums stop at
// the count.
Moments column_moments(const ColumnCopy& data, std::size_t rows, std::size_t cols) {
  check(rows > 0 && cols > 0, "Failed to calculate pearson_correlation: EmptyInput");
  Moments m{std::vector<double>(cols), std::vector<double>(cols), std::vector<double>(cols),
            std::vector<std::size_t>(cols)};
  const double n = static_cast<double>(rows);
  par::for_each_index(cols, [&](std::size_t c) {
    const double* v = data.column(c).data();
    const double shift = v[0];
    double sum = 0.0;
    std::size_t missing = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      sum += v[r] - shift;
      missing += std::isnan(v[r]);
    }
    m.missing[c] = missing;
    if (missing > 0) return;
    const double mean = sum / n;
    double squares = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
      const double d = (v[r] - shift) - mean;
      squares += d * d;
    }
    m.shift[c] = shift;
    m.mean[c] = mean;
    m.squares[c] = squares;
  });
  return m;
}

// Which entries of a list of columns miss a cell, and which do not.
struct Split {
  std::vector<std::size_t> missing, complete;
};

Split split_by_missing(const Moments& m, std::span<const std::size_t> columns) {
  Split s;
  for (std::size_t k = 0; k < columns.size(); ++k)
    (m.missing[columns[k]] > 0 ? s.missing : s.complete).push_back(k);
  return s;
}

// Pairs of complete columns: each product sum runs over all rows in order;
// one task per few columns a, streaming the rows once for all their products.
void complete_pairs(const ColumnCopy& data, const Moments& m, std::span<const std::size_t> as,
                    std::span<const std::size_t> bs, std::span<const std::size_t> ia,
                    std::span<const std::size_t> jb, std::span<double> out) {
  const std::size_t rows = data.rows, nb = jb.size(), stride = bs.size();
  if (ia.empty() || nb == 0) return;
  const double n = static_cast<double>(rows);
  constexpr std::size_t group_as = 4;
  std::vector<const double*> b_cols(nb);
  for (std::size_t j = 0; j < nb; ++j) b_cols[j] = data.column(bs[jb[j]]).data();
  par::for_each_index((ia.size() + group_as - 1) / group_as, [&](std::size_t g) {
    const std::size_t a0 = g * group_as, a1 = std::min(ia.size(), a0 + group_as);
    std::vector<double> sums((a1 - a0) * nb), centred_b(nb);
    const double* a_cols[group_as];
    for (std::size_t i = a0; i < a1; ++i) a_cols[i - a0] = data.column(as[ia[i]]).data();
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < nb; ++j) {
        const std::size_t b = bs[jb[j]];
        centred_b[j] = (b_cols[j][r] - m.shift[b]) - m.mean[b];
      }
      for (std::size_t i = a0; i < a1; ++i) {
        const std::size_t a = as[ia[i]];
        const double x = (a_cols[i - a0][r] - m.shift[a]) - m.mean[a];
        double* s = sums.data() + (i - a0) * nb;
        for (std::size_t j = 0; j < nb; ++j) s[j] += x * centred_b[j];
      }
    }
    for (std::size_t i = a0; i < a1; ++i)
      for (std::size_t j = 0; j < nb; ++j) {
        const std::size_t a = as[ia[i]], b = bs[jb[j]];
        const double cov = sums[(i - a0) * nb + j] / n;
        const double sd_a = std::sqrt(m.squares[a] / n);
        const double sd_b = std::sqrt(m.squares[b] / n);
        out[ia[i] * stride + jb[j]] = cov / (sd_a * sd_b);
      }
  });
}

// Tiles covering the pairs of ia (entries of as) with jb (entries of bs).
void add_tiles(const ColumnCopy& data, std::span<const std::size_t> as,
               std::span<const std::size_t> bs, std::span<const std::size_t> ia,
               std::span<const std::size_t> jb, std::span<double> out, std::vector<Tile>& tiles) {
  for (std::size_t i0 = 0; i0 < ia.size(); i0 += tile_as)
    for (std::size_t j0 = 0; j0 < jb.size(); j0 += tile_bs) {
      Tile t{};
      const std::size_t ni = std::min(tile_as, ia.size() - i0), nj = std::min(tile_bs, jb.size() - j0);
      for (std::size_t i = 0; i < tile_as; ++i)
        t.a[i] = data.column(as[ia[i0 + std::min(i, ni - 1)]]).data();
      for (std::size_t j = 0; j < tile_bs; ++j)
        t.b[j] = data.column(bs[jb[j0 + std::min(j, nj - 1)]]).data();
      for (std::size_t i = 0; i < ni; ++i)
        for (std::size_t j = 0; j < nj; ++j)
          t.out[i * tile_bs + j] = &out[ia[i0 + i] * bs.size() + jb[j0 + j]];
      tiles.push_back(t);
    }
}

}  // namespace

std::vector<double> correlations(const ColumnCopy& data, std::span<const std::size_t> as,
                                 std::span<const std::size_t> bs) {
  const Moments m = column_moments(data, data.rows, data.slot_of.size());
  std::vector<double> out(as.size() * bs.size());
  const Split sa = split_by_missing(m, as), sb = split_by_missing(m, bs);
  std::vector<std::size_t> all_b(bs.size());
  for (std::size_t j = 0; j < bs.size(); ++j) all_b[j] = j;
  complete_pairs(data, m, as, bs, sa.complete, sb.complete, out);
  // A pair where either column misses a cell is taken over the rows both hold.
  std::vector<Tile> tiles;
  add_tiles(data, as, bs, sa.missing, all_b, out, tiles);
  add_tiles(data, as, bs, sa.complete, sb.missing, out, tiles);
  par::for_each_index(tiles.size(), [&](std::size_t k) { tile_coefficients(tiles[k], data.rows); });
  return out;
}

}  // namespace gapwright
