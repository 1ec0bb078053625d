#pragma once
// The smallest row among the present positions of a range, where positions
// hold rows in another order (a column sorted by value): per block of 64
// positions the best present one, and a segment tree over the blocks.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "kernels/position_set.hpp"

namespace gapwright {

// A row and the position that holds it.
template <class Index>
struct RowAt {
  Index row;
  Index pos;
};

template <class Index>
class MinRowTree {
 public:
  MinRowTree(std::span<const Index> rows, const PositionSet& present)
      : rows_(rows), present_(present) {
    const std::size_t blocks = (rows.size() + 63) / 64;
    leaves_ = std::bit_ceil(std::max<std::size_t>(blocks, 1));
    nodes_.assign(2 * leaves_, none());
    for (std::size_t b = 0; b < blocks; ++b) nodes_[leaves_ + b] = scan(b, present_.word(b));
    for (std::size_t i = leaves_ - 1; i >= 1; --i)
      nodes_[i] = better(nodes_[2 * i], nodes_[2 * i + 1]);
  }

  // Inclusive range; at least one present position in it.
  RowAt<Index> min_in(std::size_t lo, std::size_t hi) const {
    const std::size_t b1 = lo / 64, b2 = hi / 64;
    const std::uint64_t from_lo = ~std::uint64_t{0} << (lo % 64);
    const std::uint64_t to_hi = ~std::uint64_t{0} >> (63 - hi % 64);
    if (b1 == b2) return scan(b1, present_.word(b1) & from_lo & to_hi);
    RowAt<Index> best =
        better(scan(b1, present_.word(b1) & from_lo), scan(b2, present_.word(b2) & to_hi));
    for (std::size_t l = leaves_ + b1 + 1, r = leaves_ + b2; l < r; l /= 2, r /= 2) {
      if (l & 1) best = better(best, nodes_[l++]);
      if (r & 1) best = better(best, nodes_[--r]);
    }
    return best;
  }

  // Call after erasing pos from the present set.
  void erased(std::size_t pos) {
    std::size_t i = leaves_ + pos / 64;
    if (nodes_[i].pos != static_cast<Index>(pos)) return;  // not the block's best
    nodes_[i] = scan(pos / 64, present_.word(pos / 64));
    for (i /= 2; i >= 1; i /= 2) {
      const RowAt<Index> b = better(nodes_[2 * i], nodes_[2 * i + 1]);
      if (b.row == nodes_[i].row && b.pos == nodes_[i].pos) break;
      nodes_[i] = b;
    }
  }

 private:
  static RowAt<Index> none() {
    return {std::numeric_limits<Index>::max(), std::numeric_limits<Index>::max()};
  }
  static RowAt<Index> better(RowAt<Index> a, RowAt<Index> b) { return b.row < a.row ? b : a; }
  RowAt<Index> scan(std::size_t block, std::uint64_t bits) const {
    RowAt<Index> best = none();
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t p = block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (rows_[p] < best.row) best = {rows_[p], static_cast<Index>(p)};
    }
    return best;
  }

  std::span<const Index> rows_;
  const PositionSet& present_;
  std::size_t leaves_ = 1;
  std::vector<RowAt<Index>> nodes_;
};

}  // namespace gapwright
