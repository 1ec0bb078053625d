#include "reference/column_choice.hpp"

#include <cmath>

#include "errors.hpp"
#include "float_bits.hpp"

namespace gw_ref {
namespace {

using gapwright::total_order_key;

template <class Better>
std::optional<Cell> scan_rows(const Matrix& m, std::size_t present_col, std::size_t value_col,
                              std::span<const std::size_t> fixed, Better better) {
  std::optional<std::size_t> best;
  double best_value = 0.0;
  for (std::size_t row = 0; row < m.rows(); ++row) {
    if (std::isnan(m.at(row, present_col))) continue;
    if (!fixed.empty() && fixed[row] == present_col) continue;
    const double value = m.at(row, value_col);
    if (!best || better(best_value, value)) {
      best = row;
      best_value = value;
    }
  }
  if (!best) return std::nullopt;
  return Cell{*best, present_col};
}

}  // namespace

std::optional<Cell> choose_cell_scan(const Matrix& matrix, std::size_t present_col,
                                     std::size_t value_col, std::span<const std::size_t> fixed,
                                     Comparison how, double sample) {
  gapwright::check(present_col < matrix.cols() && value_col < matrix.cols(),
                   "column out of range");
  gapwright::check(fixed.empty() || fixed.size() == matrix.rows(),
                   "one fixed column per row expected");
  // One loop per comparison so the inner test is inlined; each is the same
  // strict "greater" as compare().
  switch (how) {
    case Comparison::GM:
      return scan_rows(matrix, present_col, value_col, fixed, [sample](double x, double y) {
        return total_order_key((x - sample) * (x - sample)) >
               total_order_key((y - sample) * (y - sample));
      });
    case Comparison::MAX:
      return scan_rows(matrix, present_col, value_col, fixed, [](double x, double y) {
        return total_order_key(y) > total_order_key(x);
      });
    case Comparison::MIN:
      return scan_rows(matrix, present_col, value_col, fixed, [](double x, double y) {
        return total_order_key(x) > total_order_key(y);
      });
  }
  gapwright::throw_internal("unknown comparison");
}

std::size_t remove(Matrix& matrix, std::span<const Cell> cells) {
  for (const Cell& c : cells) matrix.at(c.row, c.col) = gapwright::quiet_nan;
  return cells.size();
}

}  // namespace gw_ref
