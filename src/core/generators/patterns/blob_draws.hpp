#pragma once
// The cells a blob's attempts draw, made a batch at a time straight from the
// blob's key stream. Which cell an attempt draws does not depend on what came
// of the earlier attempts, so the whole sequence can be produced ahead of the
// set logic that consumes it.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "generators/distributions.hpp"
#include "matrix.hpp"
#include "random_source.hpp"

namespace gapwright {

// An index below n from a draw, as a blob takes it: saturated like
// saturating_index (NaN and negative values give 0), then at most n - 1.
inline std::size_t clamped_index(double value, std::size_t n) {
  if (!(value >= 1.0)) return 0;
  if (value >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::size_t>(value);
}

// unit_f64 of a double word given as its two halves.
inline double unit_value(std::uint32_t low, std::uint32_t high) {
  return unit_of(std::uint64_t{low} | std::uint64_t{high} << 32);
}

// Writes key stream blocks first_block ... into its span (see stream_blocks).
using KeyBlocks = std::function<void(std::uint64_t first_block, std::span<std::uint32_t>)>;
// The key stream of a source.
KeyBlocks key_blocks(const RandomSource& rng);

// The words of a key stream from a given word on, fetched many blocks at a
// time.
class WordStream {
 public:
  // The words of `blocks` from word `skip` of block first_block on.
  WordStream(KeyBlocks blocks, std::uint64_t first_block, std::size_t skip);
  // unit_f64 of the source.
  double unit() {
    if (end_ - pos_ < 2) refill();
    pos_ += 2;
    return unit_value(words_[pos_ - 2], words_[pos_ - 1]);
  }
  // Gauss::sample of the source, the same operations in the same order.
  double sample(const Gauss& g) {
    double u1 = unit();
    while (redrawn(u1)) u1 = unit();
    return gauss_value(g, u1, unit());
  }

 private:
  static constexpr std::size_t blocks_per_refill = 64;
  void refill();

  KeyBlocks blocks_;
  std::uint64_t next_block_ = 0;
  std::array<std::uint32_t, 16 * blocks_per_refill + RandomSource::buffer_words> words_{};
  std::size_t pos_ = 0, end_ = 0;
};

// The cells of a blob's attempts in order: each takes the column from one
// sample of col, then the row from one sample of row (see grow in patterns).
class BlobDraws {
 public:
  BlobDraws(WordStream stream, const Gauss& col, const Gauss& row, std::size_t rows,
            std::size_t cols)
      : stream_(std::move(stream)), col_(col), row_(row), rows_(rows), cols_(cols) {}

  // The next attempts, at least one.
  std::span<const Cell> batch() {
    for (Cell& cell : cells_) {
      cell.col = clamped_index(stream_.sample(col_), cols_);
      cell.row = clamped_index(stream_.sample(row_), rows_);
    }
    return cells_;
  }

 private:
  static constexpr std::size_t batch_size = 256;
  WordStream stream_;
  Gauss col_, row_;
  std::size_t rows_, cols_;
  std::array<Cell, batch_size> cells_{};
};

}  // namespace gapwright
