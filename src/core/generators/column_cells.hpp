#pragma once
// What both ways of choosing a column's rows share: where a job reads its two
// columns, and the orders of the candidates.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "float_bits.hpp"
#include "generators/column_choice.hpp"
#include "matrix.hpp"

namespace gapwright::choice {

// The order of a candidate whose value was missing from the start (only a
// driver can hold one): after every number, among its like by row.
inline constexpr std::uint64_t missing_last = std::numeric_limits<std::uint64_t>::max();

// The GM order of a candidate: its squared distance to the sample, computed
// exactly as the scan computes it.
inline std::uint64_t distance_key(double x, double s) { return order_key((x - s) * (x - s)); }

// Where a job reads its two columns: the caller's copies, or the matrix with
// a stride of one row.
template <class Index>
class JobColumns {
 public:
  JobColumns(const Matrix& m, const ColumnJob<Index>& job, std::span<const std::size_t> fixed)
      : rows_(m.rows()), col_(job.present_col), fixed_(fixed) {
    check(job.present_cells.empty() || job.present_cells.size() == m.rows(), "one cell per row");
    check(job.value_cells.empty() || job.value_cells.size() == m.rows(), "one cell per row");
    if (m.rows() == 0) return;
    std::tie(present_, present_step_) = source(m, job.present_cells, job.present_col);
    std::tie(value_, value_step_) = source(m, job.value_cells, job.value_col);
  }
  std::size_t rows() const { return rows_; }
  bool candidate(std::size_t r) const {
    return !std::isnan(present_[r * present_step_]) && (fixed_.empty() || fixed_[r] != col_);
  }
  double value(std::size_t r) const { return value_[r * value_step_]; }

  // visit(value, row) for every candidate in row order. The common case, two
  // contiguous copies and nothing fixed, gets a loop of its own: it is the
  // whole cost of a steady column.
  template <class Visit>
  void each_candidate(Visit&& visit) const {
    const double* const present = present_;
    const double* const value = value_;
    const std::size_t rows = rows_;
    if (present_step_ == 1 && value_step_ == 1 && fixed_.empty()) {
      for (std::size_t r = 0; r < rows; ++r)
        if (!std::isnan(present[r])) visit(value[r], r);
      return;
    }
    for (std::size_t r = 0; r < rows; ++r)
      if (candidate(r)) visit(value_[r * value_step_], r);
  }

 private:
  static std::pair<const double*, std::size_t> source(const Matrix& m, std::span<const double> copy,
                                                      std::size_t col) {
    if (!copy.empty()) return {copy.data(), 1};
    return {m.cells().data() + col, m.cols()};
  }
  std::size_t rows_, col_;
  std::span<const std::size_t> fixed_;
  const double* present_ = nullptr;
  const double* value_ = nullptr;
  std::size_t present_step_ = 1, value_step_ = 1;
};

}  // namespace gapwright::choice
