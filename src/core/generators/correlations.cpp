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

// A tile and the matrix columns in its places.
struct PlacedTile {
  Tile tile;
  std::size_t a[tile_as], b[tile_bs];
};

// Tiles covering the pairs of ia (entries of as) with jb (entries of bs).
void add_tiles(const ColumnCopy& data, std::span<const std::size_t> as,
               std::span<const std::size_t> bs, std::span<const std::size_t> ia,
               std::span<const std::size_t> jb, std::span<double> out,
               std::vector<PlacedTile>& tiles) {
  for (std::size_t i0 = 0; i0 < ia.size(); i0 += tile_as)
    for (std::size_t j0 = 0; j0 < jb.size(); j0 += tile_bs) {
      PlacedTile p{};
      const std::size_t ni = std::min(tile_as, ia.size() - i0), nj = std::min(tile_bs, jb.size() - j0);
      for (std::size_t i = 0; i < tile_as; ++i) {
        p.a[i] = as[ia[i0 + std::min(i, ni - 1)]];
        p.tile.a[i] = data.column(p.a[i]).data();
      }
      for (std::size_t j = 0; j < tile_bs; ++j) {
        p.b[j] = bs[jb[j0 + std::min(j, nj - 1)]];
        p.tile.b[j] = data.column(p.b[j]).data();
      }
      for (std::size_t i = 0; i < ni; ++i)
        for (std::size_t j = 0; j < nj; ++j)
          p.tile.out[i * tile_bs + j] = &out[ia[i0 + i] * bs.size() + jb[j0 + j]];
      tiles.push_back(p);
    }
}

// Pairs of complete columns: each product sum runs over all rows in order,
// around the columns' own moments.
void complete_coefficients(const PlacedTile& p, const Moments& m, std::size_t rows) {
  ProductTile t{p.tile, {}, {}, {}, {}};
  for (std::size_t i = 0; i < tile_as; ++i) {
    t.shift_a[i] = m.shift[p.a[i]];
    t.mean_a[i] = m.mean[p.a[i]];
  }
  for (std::size_t j = 0; j < tile_bs; ++j) {
    t.shift_b[j] = m.shift[p.b[j]];
    t.mean_b[j] = m.mean[p.b[j]];
  }
  double sums[tile_pairs];
  tile_product_sums(t, rows, sums);
  const double n = static_cast<double>(rows);
  for (std::size_t k = 0; k < tile_pairs; ++k) {
    if (!p.tile.out[k]) continue;
    const double cov = sums[k] / n;
    const double sd_a = std::sqrt(m.squares[p.a[k / tile_bs]] / n);
    const double sd_b = std::sqrt(m.squares[p.b[k % tile_bs]] / n);
    *p.tile.out[k] = cov / (sd_a * sd_b);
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
  std::vector<PlacedTile> complete, partial;
  add_tiles(data, as, bs, sa.complete, sb.complete, out, complete);
  // A pair where either column misses a cell is taken over the rows both hold.
  add_tiles(data, as, bs, sa.missing, all_b, out, partial);
  add_tiles(data, as, bs, sa.complete, sb.missing, out, partial);
  par::for_each_index(complete.size() + partial.size(), [&](std::size_t k) {
    if (k < complete.size())
      complete_coefficients(complete[k], m, data.rows);
    else
      tile_coefficients(partial[k - complete.size()].tile, data.rows);
  });
  return out;
}

}  // namespace gapwright
