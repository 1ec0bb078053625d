#pragma once
// One bit per cell of a table, row-major: the cells present before a call,
// the cells it removed. A record of a call and the mask of its new holes are
// read from these.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gapwright {

struct CellBits {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<std::uint64_t> words;  // cell i (= row * cols + column) is bit i % 64 of word i / 64

  bool test(std::size_t cell) const { return (words[cell / 64] >> (cell % 64) & 1) != 0; }
};

// No bit set.
CellBits no_cells(std::size_t rows, std::size_t cols);
// A bit for every cell of the row-major rows x cols cells that is not NaN.
CellBits present_cells(std::span<const double> cells, std::size_t rows, std::size_t cols);
// The same among the columns whose flag (one per column) is not 0.
CellBits present_cells(std::span<const double> cells, std::size_t rows, std::size_t cols,
                       std::span<const std::uint8_t> column_flags);
// The cells present before (bits of the same shape) that are NaN in `after`.
CellBits new_holes(const CellBits& present_before, std::span<const double> after);

// Set bits.
std::uint64_t count(const CellBits& bits);
// Set bits per column.
std::vector<std::uint64_t> count_per_column(const CellBits& bits);
// One byte per cell, row-major: 1 where the bit is set, else 0.
void fill_bytes(const CellBits& bits, std::span<std::uint8_t> out);
// Write NaN into every cell of `out` (row-major, the bits' shape) whose bit is
// set. With a source of the same shape, every other cell is copied from it.
void write_holes(const CellBits& holes, std::span<const double> source, std::span<double> out);

}  // namespace gapwright
