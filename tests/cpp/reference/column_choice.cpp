#include "reference/column_choice.hpp"

#include <cmath>
#include <compare>
#include <cstdint>

#include "errors.hpp"
#include "float_bits.hpp"

namespace gw_ref {
namespace {

using gapwright::total_order_key;
using gapwright::throw_internal;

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

// Where a candidate row stands by its driver value: a value missing when the
// call began goes after every number, and so does one the call removed,
// except under MAX, where a removed value (the hole's NaN) is the largest.
// Smaller goes first; among equals the earlier row.
struct DriverRank {
  int group;          // 0 first, 1 numbers, 2 last
  std::int64_t order; // within numbers: by the comparison
  friend auto operator<=>(const DriverRank&, const DriverRank&) = default;
};

DriverRank driver_rank(double v, bool missing_at_start, Comparison how, double sample) {
  if (missing_at_start) return {2, 0};
  if (std::isnan(v)) return {how == Comparison::MAX ? 0 : 2, 0};
  switch (how) {
    case Comparison::GM:
      return {1, total_order_key((v - sample) * (v - sample))};
    case Comparison::MAX:
      return {1, -1 - total_order_key(v)};
    case Comparison::MIN:
      return {1, total_order_key(v)};
  }
  throw_internal("unknown comparison");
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

std::optional<Cell> choose_driven_cell(const Matrix& x, const Matrix& start,
                                              std::size_t target, std::size_t driver,
                                              Comparison how, double sample) {
  std::optional<std::size_t> best;
  DriverRank best_rank{};
  for (std::size_t r = 0; r < x.rows(); ++r) {
    if (std::isnan(x.at(r, target))) continue;
    const DriverRank rank =
        driver_rank(x.at(r, driver), std::isnan(start.at(r, driver)), how, sample);
    if (!best || rank < best_rank) {
      best = r;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return Cell{*best, target};
}


std::size_t remove(Matrix& matrix, std::span<const Cell> cells) {
  for (const Cell& c : cells) matrix.at(c.row, c.col) = gapwright::quiet_nan;
  return cells.size();
}

}  // namespace gw_ref
