#pragma once
// A column choice job as a test case, and its rows the plain way: before each
// choice the losses of earlier passes, then a full scan, then the chosen cell
// removed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generators/column_choice.hpp"
#include "generators/comparison.hpp"
#include "generators/fixed_cells.hpp"
#include "helpers.hpp"
#include "matrix.hpp"
#include "reference/column_choice.hpp"

namespace gw_test {

using gapwright::ColumnJob;
using gapwright::Comparison;
using gapwright::FixedColumns;
using gapwright::Matrix;

struct ChoiceCase {
  Matrix m;
  FixedColumns fixed;
  std::size_t present_col = 0, value_col = 0;
  Comparison how = Comparison::MAX;
  std::vector<double> samples;
  // The value column losing cells: row and the pass after which it reads NaN.
  std::vector<std::uint32_t> lost_rows;
  std::vector<std::uint64_t> lost_passes, passes;
};

// The job of a case's first `count` choices, reading its lists.
inline ColumnJob<std::uint32_t> job_of(const ChoiceCase& c, std::size_t count) {
  ColumnJob<std::uint32_t> job;
  job.present_col = c.present_col;
  job.value_col = c.value_col;
  job.count = count;
  job.samples = c.samples;
  job.passes = c.passes;
  job.lost_rows = c.lost_rows;
  job.lost_passes = c.lost_passes;
  return job;
}

// The rows of a case's first `count` choices the plain way. A column ranked
// by another (a MAR driver) ranks its values missing from the start apart
// from those lost on the way.
inline std::vector<std::uint32_t> scan_choices(ChoiceCase c, std::size_t count) {
  std::vector<std::uint32_t> out;
  std::size_t lost = 0;
  const Matrix start = c.m;
  for (std::size_t j = 0; j < count; ++j) {
    while (lost < c.lost_rows.size() && c.lost_passes[lost] < c.passes[j])
      c.m.at(c.lost_rows[lost++], c.value_col) = qnan;
    const double s = c.how == Comparison::GM ? c.samples[j] : 0.0;
    const auto cell =
        c.value_col == c.present_col
            ? gw_ref::choose_cell_scan(c.m, c.present_col, c.value_col, c.fixed, c.how, s)
            : gw_ref::choose_driven_cell(c.m, start, c.present_col, c.value_col, c.how, s);
    if (!cell) break;
    out.push_back(static_cast<std::uint32_t>(cell->row));
    c.m.at(cell->row, cell->col) = qnan;
  }
  return out;
}

}  // namespace gw_test
