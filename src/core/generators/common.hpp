#pragma once
// Steps both generators share around the choice of cells: the rate cap and
// target count, the three comparisons, the fixed cells, the hole writer, and
// the column copies and bounded fan-out that the per-column work runs on.
#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors.hpp"
#include "float_bits.hpp"
#include "matrix.hpp"
#include "mode.hpp"
#include "parallel.hpp"
#include "random_source.hpp"

namespace gapwright {

struct RateTarget {
  double rate = 0.0;       // the rate after the cap
  std::size_t count = 0;   // cells the call must remove
};

// Whether cap_rate lowers (and warns about) this rate.
bool rate_is_capped(double missing_rate, double max_missing_per_column, std::size_t cols);

// Cap the rate at K - K / cols, warning (RateCapped) when it is
// lowered, and turn it into a cell count.
RateTarget cap_rate(double missing_rate, double max_missing_per_column, std::size_t rows,
                    std::size_t cols, const Warn& warn);

// How a value mode orders two candidates. A search keeps its current best and
// switches to a candidate only when compare(current, candidate, sample) is greater.
enum class Comparison { GM, MAX, MIN };

std::strong_ordering compare(Comparison how, double current, double candidate, double sample);
// GM, MAX and MIN have a comparison; the pattern modes have none.
std::optional<Comparison> comparison_for(const Mode& mode);

// A redraw loop whose next success has a smaller chance than this per attempt
// is treated as unable to progress: it would wait a million draws on average.
// Such chances come from cells that only the far tail of a normal draw reaches
// (a blob cell 6 standard deviations out comes once in ~10^9 draws).
constexpr double negligible_chance = 0x1p-20;

using FixedColumns = std::vector<std::size_t>;

// Pick the fixed column of every row: one column for all rows in BLOCK, one
// independent draw per row otherwise. shape is [rows, cols].
FixedColumns fix(std::span<const std::size_t> shape, RandomSource& rng, const Mode& mode);

// Cells that hold a value and are not their row's fixed cell: the only cells a
// value pass or a block may still take. fixed may be empty (nothing fixed).
std::size_t count_free_cells(const Matrix& matrix, std::span<const std::size_t> fixed);
// The same per column.
std::vector<std::size_t> free_cells_per_column(const Matrix& matrix,
                                               std::span<const std::size_t> fixed);

// Some columns of the matrix, each contiguous in row order. Per-column work
// reads these far faster than one cell of every row of the row-major matrix.
struct ColumnCopy {
  static constexpr std::size_t absent = static_cast<std::size_t>(-1);
  std::size_t rows = 0;
  std::vector<std::size_t> slot_of;  // matrix column -> slot in data, or absent
  Matrix data;                       // row k holds the column in slot k
  std::vector<std::size_t> present;  // per matrix column: cells that are not NaN (copied ones)

  bool has(std::size_t col) const { return col < slot_of.size() && slot_of[col] != absent; }
  std::span<const double> column(std::size_t col) const {
    return data.cells().subspan(slot_of[col] * rows, rows);
  }
};
// The listed columns (each once), copied in parallel over blocks of rows.
ColumnCopy copy_columns(const Matrix& matrix, std::span<const std::size_t> cols);
// All columns.
ColumnCopy copy_all_columns(const Matrix& matrix);
// All columns, the matrix's cells going back to the system as they are
// copied: the matrix keeps its shape, but its cells are not to be read again.
ColumnCopy take_all_columns(Matrix& matrix);
// All columns of `source`, row-major cells shaped like room, copied into
// room's cells: room serves as scratch until the holes are written from the
// source (ColumnHoles::write_over).
ColumnCopy copy_all_columns_into(std::span<const double> source, Matrix& room);

// Holes gathered column by column, one bit per row, then written into the
// row-major matrix in one pass over blocks of 64 rows instead of one scattered
// store per hole. Tasks may add to different columns at the same time.
class ColumnHoles {
 public:
  ColumnHoles(std::size_t rows, std::size_t cols)
      : rows_(rows), words_((rows + 63) / 64), bits_(cols * words_) {}

  template <class Index>
  void add(std::size_t col, std::span<const Index> rows) {
    std::uint64_t* words = bits_.data() + col * words_;
    for (const Index r : rows) words[r / 64] |= std::uint64_t{1} << (r % 64);
  }

  void write(Matrix& matrix) const {
    par::for_ranges(
        words_,
        [&](std::size_t first, std::size_t last) {
          for (std::size_t w = first; w < last; ++w) write_block(matrix, w);
        },
        64);
  }

  // Every cell of the matrix: the source's (row-major, the same shape),
  // or NaN for a hole. A block of rows is copied, then its holes written
  // while it is still in cache.
  void write_over(Matrix& matrix, std::span<const double> source) const {
    const std::size_t cols = matrix.cols();
    check(source.size() == rows_ * cols && matrix.rows() == rows_, "a source of another shape");
    par::for_ranges(
        words_,
        [&](std::size_t first, std::size_t last) {
          for (std::size_t w = first; w < last; ++w) {
            const std::size_t r0 = w * 64, r1 = std::min(rows_, r0 + 64);
            std::memcpy(matrix.cells().data() + r0 * cols, source.data() + r0 * cols,
                        (r1 - r0) * cols * sizeof(double));
            write_block(matrix, w);
          }
        },
        64);
  }

  // The holes into a copy of every column instead: the road on which that
  // copy becomes the result.
  void write_columns(ColumnCopy& copy) const {
    const std::size_t cols = words_ == 0 ? 0 : bits_.size() / words_;
    check(copy.rows == rows_ && copy.slot_of.size() == cols, "a copy of another shape");
    par::for_ranges(
        cols * words_,
        [&](std::size_t first, std::size_t last) {
          for (std::size_t i = first; i < last; ++i) {
            std::uint64_t bits = bits_[i];
            if (bits == 0) continue;
            const std::size_t c = i / words_, w = i % words_;
            check(copy.has(c), "a hole in a column the copy lacks");
            double* column = copy.data.cells().data() + copy.slot_of[c] * rows_;
            for (; bits != 0; bits &= bits - 1)
              column[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = quiet_nan;
          }
        },
        std::size_t{1} << 12);
  }

 private:
  // The holes of the 64 rows of word w.
  void write_block(Matrix& matrix, std::size_t w) const {
    const std::size_t cols = matrix.cols();
    double* const out = matrix.cells().data();
    for (std::size_t c = 0; c < cols; ++c)
      for (std::uint64_t bits = bits_[c * words_ + w]; bits != 0; bits &= bits - 1) {
        const std::size_t r = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        out[r * cols + c] = quiet_nan;
      }
  }

  std::size_t rows_, words_;
  std::vector<std::uint64_t> bits_;  // column c in words [c * words_, (c + 1) * words_)
};

// Below this many cells a call's per-column work is done on the calling
// thread: handing it to the pool would cost more than the work.
constexpr std::size_t parallel_from_cells = std::size_t{1} << 16;

// How many workers a matrix's per-column (or per-blob) jobs may use: the
// memory bound `width`, or one for a small matrix.
inline std::size_t job_width(const Matrix& matrix, std::size_t width) {
  return matrix.rows() * matrix.cols() < parallel_from_cells ? 1 : width;
}

// How many workers for_each_bounded runs for n jobs: no more than width (at
// least one), the jobs, or the pool's threads.
inline std::size_t bounded_workers(std::size_t n, std::size_t width) {
  const auto threads =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return std::min({n, std::max<std::size_t>(width, 1), threads});
}

// Run body(i, worker) for every i in [0, n) on bounded_workers(n, width)
// workers, for jobs whose scratch memory grows with the rows: a worker runs
// one job at a time and may keep its scratch from job to job. Each index is
// still one independent job, so results do not depend on which worker runs it.
template <class Body>
void for_each_bounded(std::size_t n, std::size_t width, Body&& body) {
  std::atomic<std::size_t> next{0};
  par::for_each_index(bounded_workers(n, width), [&](std::size_t worker) {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed))
      body(i, worker);
  });
}

}  // namespace gapwright
