#include "generators/mcar.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "float_bits.hpp"

namespace gapwright {
namespace {

// The source's words made ahead, many blocks at a time, and handed out in
// stream order. position() is where the source would stand had they been
// drawn one by one.
class WordsAhead {
 public:
  explicit WordsAhead(const RandomSource& rng) : rng_(rng), next_word_(words_drawn(rng)) {
    fill(next_word_ / 16);
    used_ = static_cast<std::size_t>(next_word_ % 16);
  }

  // Low half first, as next_double_word draws it.
  std::uint64_t double_word() {
    const std::uint64_t low = word();
    return low | std::uint64_t{word()} << 32;
  }

  std::uint64_t position() const { return next_word_; }

 private:
  static constexpr std::size_t blocks_ahead = 256;

  std::uint32_t word() {
    if (used_ == buffer_.size()) fill(next_word_ / 16);
    ++next_word_;
    return buffer_[used_++];
  }

  void fill(std::uint64_t first_block) {
    stream_blocks(rng_, first_block, buffer_);
    used_ = 0;
  }

  const RandomSource& rng_;
  std::uint64_t next_word_;  // the stream position of the next word handed out
  std::vector<std::uint32_t> buffer_ = std::vector<std::uint32_t>(blocks_ahead * 16);
  std::size_t used_ = 0;
};

__extension__ typedef unsigned __int128 wide_product;

// In [0, n), n >= 1, exactly uniform: the high half of a 64-bit draw times n,
// drawn again in the rare case that the low half falls where it would bias
// the result (fewer than n in 2^64 draws).
std::uint64_t below(WordsAhead& words, std::uint64_t n) {
  wide_product m = wide_product{words.double_word()} * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = wide_product{words.double_word()} * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

// The table the call sees: cell i of it (row-major over the listed columns)
// is a cell of the whole table.
struct SubTable {
  std::span<const std::size_t> columns;
  std::size_t cols = 0;  // of the whole table
  bool whole = false;    // every column in order: the same cell numbers

  std::size_t cell(std::uint64_t i) const {
    if (whole) return static_cast<std::size_t>(i);
    const std::size_t k = columns.size();
    return static_cast<std::size_t>(i / k) * cols + columns[static_cast<std::size_t>(i % k)];
  }
};

// Clear `marks` distinct set bits of `open`, each drawn uniformly among those
// still set: draws over the sub-table's cells, a cell that is not open drawn
// again. Returns the stream position after the last draw used.
//
// The draws are used in stream order, one after another, so the cells
// depend on the stream alone. They are drawn a batch ahead of their use, and
// the bit words a batch needs are fetched from memory while the batch before
// it is used; draws made ahead and not needed do not count in the position.
std::uint64_t mark(WordsAhead& words, CellBits& open, const SubTable& table,
                   std::uint64_t sub_cells, std::uint64_t marks) {
  constexpr std::size_t batch = 32;
  struct Batch {
    std::array<std::size_t, batch> cells;
    std::array<std::uint64_t, batch> after;  // the stream position after each draw
  };
  std::array<Batch, 2> batches;
  const auto draw = [&](Batch& next) {
    for (std::size_t b = 0; b < batch; ++b) {
      next.cells[b] = table.cell(below(words, sub_cells));
      next.after[b] = words.position();
      __builtin_prefetch(open.words.data() + next.cells[b] / 64, 1);
    }
  };
  std::uint64_t done = 0, position = words.position();
  if (marks == 0) return position;
  draw(batches[0]);
  for (std::size_t current = 0;; current ^= 1) {
    draw(batches[current ^ 1]);
    const Batch& now = batches[current];
    for (std::size_t b = 0; b < batch && done < marks; ++b) {
      std::uint64_t& word = open.words[now.cells[b] / 64];
      const std::uint64_t bit = std::uint64_t{1} << (now.cells[b] % 64);
      done += (word & bit) != 0;  // without a branch: hit or miss is a coin toss
      word &= ~bit;
      position = now.after[b];
    }
    if (done == marks) return position;
  }
}

bool every_column_in_order(std::span<const std::size_t> columns, std::size_t cols) {
  if (columns.size() != cols) return false;
  for (std::size_t i = 0; i < cols; ++i)
    if (columns[i] != i) return false;
  return true;
}

std::vector<std::uint8_t> column_flags(std::span<const std::size_t> columns, std::size_t cols) {
  std::vector<std::uint8_t> flags(cols, 0);
  for (const std::size_t c : columns) {
    check(c < cols && flags[c] == 0, "columns must be distinct columns of the table");
    flags[c] = 1;
  }
  return flags;
}

}  // namespace

McarResult<CellBits> choose_holes(Mcar& mcar, std::span<const double> cells, std::size_t rows,
                                  std::size_t cols, std::span<const std::size_t> columns,
                                  double missing_rate) {
  check(cells.size() == rows * cols, "cells of another shape");
  const std::vector<std::uint8_t> flags = column_flags(columns, cols);
  if (missing_rate > 1) return std::unexpected(RateAboveOne{missing_rate});
  const std::size_t sub_cells = rows * columns.size();
  // False for NaN: no holes.
  const std::size_t requested =
      missing_rate > 0
          ? std::min(sub_cells,
                     saturating_index(std::ceil(missing_rate * static_cast<double>(sub_cells))))
          : 0;
  if (requested == 0) return no_cells(rows, cols);

  const SubTable table{columns, cols, every_column_in_order(columns, cols)};
  CellBits eligible =
      table.whole ? present_cells(cells, rows, cols) : present_cells(cells, rows, cols, flags);
  const std::uint64_t present = count(eligible);
  if (present < requested) return std::unexpected(CannotRemoveMore{requested, present});

  // At most half the present cells are drawn: the holes themselves, or,
  // for more than half, the present cells that stay. Past half, drawing the
  // holes would redraw ever more often.
  WordsAhead words(mcar.rng);
  if (2 * std::uint64_t{requested} > present) {
    seek_words(mcar.rng, mark(words, eligible, table, sub_cells, present - requested));
    return eligible;
  }
  CellBits open = eligible;
  seek_words(mcar.rng, mark(words, open, table, sub_cells, requested));
  for (std::size_t w = 0; w < eligible.words.size(); ++w) eligible.words[w] &= ~open.words[w];
  return eligible;
}

McarResult<CellBits> drop(Mcar& mcar, CallData& data, double missing_rate,
                          std::span<const std::size_t> columns) {
  GW_TRY(CellBits holes,
         choose_holes(mcar, data.cells(), data.rows(), data.cols(), columns, missing_rate));
  data.write_cells([&](std::span<const double> lent, std::span<double> out) {
    write_holes(holes, lent, out);
  });
  return holes;
}

std::array<std::uint8_t, mcar_state_size> write_mcar_state(const Mcar& mcar) {
  std::array<std::uint8_t, mcar_state_size> out{};
  out[0] = 1;  // the layout's version
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t b = 0; b < 4; ++b)
      out[1 + 4 * i + b] = static_cast<std::uint8_t>(mcar.rng.state[4 + i] >> (8 * b));
  const std::uint64_t drawn = words_drawn(mcar.rng);
  for (std::size_t b = 0; b < 8; ++b) out[33 + b] = static_cast<std::uint8_t>(drawn >> (8 * b));
  return out;
}

std::optional<Mcar> read_mcar_state(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != mcar_state_size || bytes[0] != 1) return std::nullopt;
  // Any source carries the stream's constants; the key and position are the state's.
  Mcar mcar{expand_seed(0)};
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < 4; ++b) word |= std::uint32_t{bytes[1 + 4 * i + b]} << (8 * b);
    mcar.rng.state[4 + i] = word;
  }
  std::uint64_t drawn = 0;
  for (std::size_t b = 0; b < 8; ++b) drawn |= std::uint64_t{bytes[33 + b]} << (8 * b);
  seek_words(mcar.rng, drawn);
  return mcar;
}

}  // namespace gapwright
