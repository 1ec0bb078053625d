#pragma once
// The data matrix the generators work on and the cells they name.
#include <cstddef>
#include <vector>

namespace gapwright {

// rows x cols doubles, row-major: cell (r, c) at offset r * cols + c; NaN marks
// a missing cell.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> data;

  double& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  double at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

struct Cell {
  std::size_t row = 0;
  std::size_t col = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};
using CellList = std::vector<Cell>;

}  // namespace gapwright
