#include "generators/common.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

#include "parallel.hpp"

namespace gapwright {

namespace {

double highest_rate(double k, std::size_t cols) { return k - k / static_cast<double>(cols); }

}  // namespace

bool rate_is_capped(double missing_rate, double max_missing_per_column, std::size_t cols) {
  // False for a NaN on either side: such a rate goes on uncapped.
  return missing_rate > highest_rate(max_missing_per_column, cols);
}

RateTarget cap_rate(double missing_rate, double max_missing_per_column, std::size_t rows,
                    std::size_t cols, const Warn& warn) {
  const double max_rate = highest_rate(max_missing_per_column, cols);
  double rate = missing_rate;
  if (rate_is_capped(missing_rate, max_missing_per_column, cols)) {
    if (warn) warn(RateCapped{max_rate});
    rate = max_rate;
  }
  const double cells = static_cast<double>(rows * cols);
  return {rate, saturating_index(std::ceil(rate * cells))};
}

std::strong_ordering compare(Comparison how, double current, double candidate, double sample) {
  switch (how) {
    case Comparison::GM: {
      const double a = (current - sample) * (current - sample);
      const double b = (candidate - sample) * (candidate - sample);
      return total_compare(a, b);
    }
    case Comparison::MAX:
      return total_compare(candidate, current);
    case Comparison::MIN:
      return total_compare(current, candidate);
  }
  throw_internal("unknown comparison");
}

std::optional<Comparison> comparison_for(const Mode& mode) {
  return std::visit(overloaded{
                        [](const mode::GM&) -> std::optional<Comparison> { return Comparison::GM; },
                        [](const mode::MAX&) -> std::optional<Comparison> { return Comparison::MAX; },
                        [](const mode::MIN&) -> std::optional<Comparison> { return Comparison::MIN; },
                        [](const auto&) -> std::optional<Comparison> { return std::nullopt; },
                    },
                    mode);
}

FixedColumns fix(std::span<const std::size_t> shape, RandomSource& rng, const Mode& mode) {
  check(shape.size() >= 2, "fix() needs at least [rows, cols]");
  const std::size_t rows = shape[0];
  const std::size_t cols = shape[1];
  if (std::holds_alternative<mode::BLOCK>(mode)) {
    // One draw even without rows: later calls of the object see it.
    const std::size_t column = uniform_below(rng, cols);
    return FixedColumns(rows, column);
  }
  // Without columns the first draw fails; make it before a list for
  // possibly billions of rows is allocated.
  if (rows > 0 && cols == 0) uniform_below(rng, cols);
  FixedColumns fixed(rows);
  for (auto& column : fixed) column = uniform_below(rng, cols);
  return fixed;
}

std::vector<std::size_t> free_cells_per_column(const Matrix& matrix,
                                               std::span<const std::size_t> fixed) {
  check(fixed.empty() || fixed.size() == matrix.rows(), "one fixed column per row expected");
  const std::size_t cols = matrix.cols();
  // Row blocks counted in parallel, each into its own slot; integer sums add
  // up the same in any order.
  constexpr std::size_t block_rows = 1 << 14;
  const std::size_t blocks = (matrix.rows() + block_rows - 1) / block_rows;
  const auto partial = par::map_ordered(blocks, [&](std::size_t b) {
    std::vector<std::size_t> counts(cols);
    const std::size_t end = std::min(matrix.rows(), (b + 1) * block_rows);
    for (std::size_t r = b * block_rows; r < end; ++r) {
      const double* row = matrix.cells().data() + r * cols;
      for (std::size_t c = 0; c < cols; ++c) counts[c] += !std::isnan(row[c]);
      if (!fixed.empty() && fixed[r] < cols && !std::isnan(row[fixed[r]])) --counts[fixed[r]];
    }
    return counts;
  });
  std::vector<std::size_t> total(cols);
  for (const auto& counts : partial)
    for (std::size_t c = 0; c < cols; ++c) total[c] += counts[c];
  return total;
}

std::size_t count_free_cells(const Matrix& matrix, std::span<const std::size_t> fixed) {
  std::size_t count = 0;
  for (std::size_t n : free_cells_per_column(matrix, fixed)) count += n;
  return count;
}

namespace {

// The listed columns of rows x width cells, row-major, into `room` (lent, at
// least one cell per copied cell) or new cells when room is null. With
// `consumed`, the matrix that holds the cells, its rows go back to the system
// as soon as they are copied: the copy then takes their place rather than
// coming on top of them.
ColumnCopy copy_columns_of(const double* cells, std::size_t rows, std::size_t width,
                           std::span<const std::size_t> cols, Matrix* room,
                           Matrix* consumed = nullptr) {
  ColumnCopy copy;
  copy.rows = rows;
  copy.slot_of.assign(width, ColumnCopy::absent);
  std::vector<std::size_t> order;
  for (const std::size_t c : cols) {
    check(c < width, "column out of range");
    if (copy.slot_of[c] != ColumnCopy::absent) continue;
    copy.slot_of[c] = order.size();
    order.push_back(c);
  }
  copy.present.assign(width, 0);
  // No per-row work without columns, however many rows there are.
  if (order.empty()) return copy;
  if (room) {
    check(room->cells().size() >= order.size() * rows, "no room for the column copy");
    copy.data = Matrix::lent(order.size(), rows, room->cells().first(order.size() * rows));
  } else {
    copy.data = Matrix::unwritten(order.size(), rows);
  }
  // A block of rows is read once, front to back, and each column's part of
  // it lands in one short contiguous stretch. The values are counted on the
  // way, each block into its own slot.
  constexpr std::size_t block_rows = 4096;
  const std::size_t tile_rows = std::max<std::size_t>(8, 16384 / (width * sizeof(double)));
  const auto copy_block = [&](std::size_t b) {
    std::vector<std::size_t> present(order.size());
    const std::size_t r0 = b * block_rows, r1 = std::min(rows, r0 + block_rows);
    // In tiles of rows that stay in the first-level cache while every
    // column takes its part of them.
    for (std::size_t t0 = r0; t0 < r1; t0 += tile_rows) {
      const std::size_t t1 = std::min(r1, t0 + tile_rows);
      for (std::size_t k = 0; k < order.size(); ++k) {
        const double* from = cells + order[k];
        double* to = copy.data.cells().data() + k * rows;
        std::size_t n = 0;
        for (std::size_t r = t0; r < t1; ++r) {
          to[r] = from[r * width];
          n += !std::isnan(to[r]);
        }
        present[k] += n;
      }
    }
    return present;
  };
  const std::size_t blocks = (rows + block_rows - 1) / block_rows;
  // Consumed rows go back a few megabytes at a time; a stretch of blocks
  // is copied in parallel, then released.
  const std::size_t stretch =
      consumed
          ? std::max<std::size_t>(1, (std::size_t{8} << 20) / (block_rows * width * sizeof(double)))
          : blocks;
  constexpr std::size_t huge_cells = (std::size_t{2} << 20) / sizeof(double);
  std::size_t released = 0;
  for (std::size_t b0 = 0; b0 < blocks; b0 += stretch) {
    const std::size_t b1 = std::min(blocks, b0 + stretch);
    const auto counts =
        par::map_ordered(b1 - b0, [&](std::size_t i) { return copy_block(b0 + i); });
    for (const auto& block : counts)
      for (std::size_t k = 0; k < order.size(); ++k) copy.present[order[k]] += block[k];
    if (consumed) {
      // Up to the last whole huge page copied, from where the last release
      // ended: a huge page is given back whole, never split.
      const std::size_t end = std::min(rows, b1 * block_rows) * width;
      const std::size_t upto = end == rows * width ? end : end - end % huge_cells;
      if (upto > released) consumed->release_cells(released, upto - released);
      released = std::max(released, upto);
    }
  }
  return copy;
}

}  // namespace

ColumnCopy copy_columns(const Matrix& matrix, std::span<const std::size_t> cols) {
  return copy_columns_of(matrix.cells().data(), matrix.rows(), matrix.cols(), cols, nullptr);
}

ColumnCopy copy_all_columns(const Matrix& matrix) {
  std::vector<std::size_t> all(matrix.cols());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return copy_columns(matrix, all);
}

ColumnCopy take_all_columns(Matrix& matrix) {
  std::vector<std::size_t> all(matrix.cols());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return copy_columns_of(matrix.cells().data(), matrix.rows(), matrix.cols(), all, nullptr,
                         &matrix);
}

ColumnCopy copy_all_columns_into(std::span<const double> source, Matrix& room) {
  check(source.size() == room.rows() * room.cols(), "a source of another shape");
  std::vector<std::size_t> all(room.cols());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return copy_columns_of(source.data(), room.rows(), room.cols(), all, &room);
}

}  // namespace gapwright
