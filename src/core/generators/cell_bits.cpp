/*
 * Builds, compares, counts and applies bitmaps with one bit per table cell, 64 cells to a word in
 * row-major order. present_cells records a table before a change, new_holes compares that record
 * with the cells afterwards, and the resulting bits can be counted, expanded to bytes or written
 * into a table as NaN. Parallel passes split the work at word boundaries, so no two tasks write
 * the same word or output cell. Bits past the last cell of the final word stay zero; count and
 * write_holes rely on this.
 */
#include "generators/cell_bits.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "errors.hpp"
#include "float_bits.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

// Words per piece of the parallel passes: 2^18 cells, a few hundred kB of
// doubles, so the pool's overhead is small beside the memory traffic.
constexpr std::size_t grain_words = std::size_t{1} << 12;

std::size_t cell_count(const CellBits& bits) { return bits.rows * bits.cols; }

// Each word is built from its own 64 cells by one task, so the bits do not
// depend on how the pool splits the words.
template <class CellBit>
void build_words(CellBits& bits, CellBit&& cell_bit) {
  const std::size_t cells = cell_count(bits);
  par::for_ranges(
      bits.words.size(),
      [&](std::size_t first, std::size_t last) {
        for (std::size_t w = first; w < last; ++w) {
          // The last word may cover fewer than 64 cells: with 70 cells, word 1 covers cells 64 to
          // 69 and its upper 58 bits remain zero.
          const std::size_t begin = w * 64, end = std::min(cells, begin + 64);
          std::uint64_t word = 0;
          for (std::size_t i = begin; i < end; ++i)
            word |= std::uint64_t{cell_bit(i)} << (i - begin);
          bits.words[w] = word;
        }
      },
      grain_words);
}

}  // namespace

CellBits no_cells(std::size_t rows, std::size_t cols) {
  // Rounds up to whole words, so 70 cells take two words and an empty table takes none.
  return CellBits{rows, cols, std::vector<std::uint64_t>((rows * cols + 63) / 64, 0)};
}

CellBits present_cells(std::span<const double> cells, std::size_t rows, std::size_t cols) {
  check(cells.size() == rows * cols, "cells of another shape");
  CellBits bits = no_cells(rows, cols);
  // NaN is the one value that differs from itself, so infinities count as present.
  build_words(bits, [&](std::size_t i) { return cells[i] == cells[i]; });
  return bits;
}

CellBits present_cells(std::span<const double> cells, std::size_t rows, std::size_t cols,
                       std::span<const std::uint8_t> column_flags) {
  check(cells.size() == rows * cols && column_flags.size() == cols, "cells of another shape");
  CellBits bits = no_cells(rows, cols);
  const std::size_t total = rows * cols;
  par::for_ranges(
      bits.words.size(),
      [&](std::size_t first, std::size_t last) {
        // The column walks along with the cell: no division per cell.
        std::size_t col = first * 64 % cols;
        for (std::size_t w = first; w < last; ++w) {
          const std::size_t begin = w * 64, end = std::min(total, begin + 64);
          std::uint64_t word = 0;
          for (std::size_t i = begin; i < end; ++i) {
            const bool present = cells[i] == cells[i] && column_flags[col] != 0;
            word |= std::uint64_t{present} << (i - begin);
            if (++col == cols) col = 0;
          }
          bits.words[w] = word;
        }
      },
      grain_words);
  return bits;
}

CellBits new_holes(const CellBits& present_before, std::span<const double> after) {
  check(after.size() == cell_count(present_before), "cells of another shape");
  CellBits bits = no_cells(present_before.rows, present_before.cols);
  // A cell that was NaN beforehand is not a new hole. Nor is one in a column that the flags left
  // out of present_before.
  build_words(bits, [&](std::size_t i) { return after[i] != after[i] && present_before.test(i); });
  return bits;
}

std::uint64_t count(const CellBits& bits) {
  std::uint64_t n = 0;
  for (const std::uint64_t w : bits.words) n += static_cast<std::uint64_t>(std::popcount(w));
  return n;
}

std::vector<std::uint64_t> count_per_column(const CellBits& bits) {
  const std::size_t cols = bits.cols, total = cell_count(bits);
  // A count per piece, summed afterwards: integer sums, so the order of the
  // pieces does not matter, and no piece writes another's counts.
  const std::size_t pieces = std::min<std::size_t>(64, (bits.words.size() + 1023) / 1024);
  // Pieces hold about 1024 words until there are 64 of them, then grow: 3000 words give 3 pieces
  // of 1000, and 200000 words give 64 pieces of 3125. Rounding up makes the pieces cover every
  // word, with the last one cut to what is left.
  const std::size_t per_piece = pieces == 0 ? 0 : (bits.words.size() + pieces - 1) / pieces;
  const auto partial = par::map_ordered(pieces, [&](std::size_t p) {
    std::vector<std::uint64_t> counts(cols, 0);
    const std::size_t first = p * per_piece;
    const std::size_t last = std::min(bits.words.size(), first + per_piece);
    std::size_t col = first * 64 % std::max<std::size_t>(cols, 1);
    for (std::size_t w = first; w < last; ++w) {
      const std::size_t begin = w * 64, end = std::min(total, begin + 64);
      const std::uint64_t word = bits.words[w];
      if (word == 0) {
        // An empty word adds nothing, but the column must still move past its cells: with 10
        // columns, column 3 plus 64 cells lands on column 7.
        col = (col + (end - begin)) % cols;
        continue;
      }
      for (std::size_t i = begin; i < end; ++i) {
        // The shift binds tighter than the mask, so this adds the cell's own bit, 0 or 1, without
        // a branch.
        counts[col] += word >> (i - begin) & 1;
        if (++col == cols) col = 0;
      }
    }
    return counts;
  });
  std::vector<std::uint64_t> counts(cols, 0);
  for (const auto& piece : partial)
    for (std::size_t c = 0; c < cols; ++c) counts[c] += piece[c];
  return counts;
}

void fill_bytes(const CellBits& bits, std::span<std::uint8_t> out) {
  const std::size_t total = cell_count(bits);
  check(out.size() == total, "a mask of another shape");
  par::for_ranges(
      bits.words.size(),
      [&](std::size_t first, std::size_t last) {
        for (std::size_t w = first; w < last; ++w) {
          const std::size_t begin = w * 64, end = std::min(total, begin + 64);
          for (std::size_t i = begin; i < end; ++i)
            out[i] = static_cast<std::uint8_t>(bits.words[w] >> (i - begin) & 1);
        }
      },
      grain_words);
}

void write_holes(const CellBits& holes, std::span<const double> source, std::span<double> out) {
  const std::size_t total = cell_count(holes);
  check(out.size() == total && (source.empty() || source.size() == total),
        "cells of another shape");
  par::for_ranges(
      holes.words.size(),
      [&](std::size_t first, std::size_t last) {
        // A piece is copied, then its holes written while it is still in cache.
        const std::size_t begin = first * 64, end = std::min(total, last * 64);
        // With no source, out keeps its present values and only the holes change. A source must
        // not overlap out, since memcpy does not allow it.
        if (!source.empty())
          std::memcpy(out.data() + begin, source.data() + begin, (end - begin) * sizeof(double));
        // Visits set bits only: countr_zero finds the lowest one and word & (word - 1) clears it,
        // so binary 10100 writes cells 2 and 4 of the word and stops. A stray bit past the last
        // cell would write outside out.
        for (std::size_t w = first; w < last; ++w)
          for (std::uint64_t word = holes.words[w]; word != 0; word &= word - 1)
            out[w * 64 + static_cast<std::size_t>(std::countr_zero(word))] = quiet_nan;
      },
      grain_words);
}

}  // namespace gapwright
