#include "generators/patterns/blobs.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "fan_out.hpp"
#include "float_bits.hpp"
#include "generators/distributions.hpp"
#include "generators/patterns/blob_cells.hpp"
#include "generators/patterns/blob_chance.hpp"
#include "generators/patterns/blob_chunks.hpp"
#include "generators/patterns/blob_draws.hpp"
#include "generators/patterns/blob_rows.hpp"
#include "out_of_memory.hpp"
#include "parallel.hpp"

namespace gapwright {
namespace {

// What each blob of a pass holds while the pass runs: its plan, its draws
// (with the copy of the source their key stream comes from) and its place
// in the growing order.
constexpr std::size_t state_per_blob = sizeof(BlobPlan) + sizeof(std::unique_ptr<ChunkedDraws>) +
                                       sizeof(ChunkedDraws) + sizeof(RandomSource) +
                                       sizeof(std::size_t);

// An allocation that grows with the blob count: failing, it names the count.
template <class Allocate>
decltype(auto) blob_state(std::size_t count, Allocate&& allocate) {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(BlobState{count, state_per_blob});
  } catch (const std::length_error&) {  // more than a vector can count
    throw OutOfMemory(BlobState{count, state_per_blob});
  }
}

// The walk of a repetition whose drawn cell the blob already holds.
std::optional<Cell> find_near(BlobCells& taken, std::size_t rows, std::size_t cols, Cell start) {
  return walk_border(rows, cols, taken, start);
}
template <class Word>
std::optional<Cell> find_near(RowCells<Word>& taken, std::size_t rows, std::size_t, Cell start) {
  return taken.walk(rows, start);
}

// The cells of a blob's attempts, a chunk at a time, each fetched a few
// attempts before the set logic reads it. Draws made and never used only
// advance the blob's own source, which is dropped with the blob.
template <class Cells>
class AttemptCells {
 public:
  AttemptCells(ChunkedDraws& draws, const Cells& cells) : draws_(draws), cells_(cells) {}

  // still_needed: cells the blob has yet to add.
  Cell next(std::size_t still_needed) {
    if (at_ == batch_.size()) {
      batch_ = draws_.next(still_needed);
      at_ = 0;
      for (std::size_t i = 0; i < std::min(ahead, batch_.size()); ++i)
        cells_.prefetch(batch_[i].row, batch_[i].col);
    }
    if (at_ + ahead < batch_.size()) cells_.prefetch(batch_[at_ + ahead].row, batch_[at_ + ahead].col);
    return batch_[at_++];
  }

 private:
  static constexpr std::size_t ahead = 32;
  ChunkedDraws& draws_;
  const Cells& cells_;
  std::span<const Cell> batch_;
  std::size_t at_ = 0;
};

// The column and the row distribution of a blob.
Gauss col_gauss(const BlobPlan& plan, std::size_t cols) {
  return {static_cast<double>(plan.centre_col), 0.05 * static_cast<double>(cols)};
}
Gauss row_gauss(const BlobPlan& plan, std::size_t rows) {
  return {static_cast<double>(plan.centre_row), 0.25 * static_cast<double>(rows)};
}

// Grow one blob into `taken` (reset for the pass, nothing held). False when
// the blob cannot reach its size (see negligible_chance).
template <class Cells>
bool grow(std::size_t rows, std::size_t cols, std::span<const std::size_t> fixed,
          const BlobPlan& plan, ChunkedDraws& chunks, Cells& taken) {
  // After this many failed attempts in a row the chance of the next success is
  // worked out once for the repetition; a healthy blob never gets here.
  constexpr std::size_t failures_before_check = 1024;
  if (plan.size == 0) return true;
  if constexpr (requires { taken.full_rows(); }) chunks.watch_full_rows(taken.full_rows(), cols - 1);
  AttemptCells<Cells> draws(chunks, taken);
  for (std::size_t added = 0; added < plan.size; ++added) {
    std::size_t failures = 0;
    for (;;) {
      const Cell at = draws.next(plan.size - added);
      // Drawn cells must be neither fixed nor missing. A skipped column
      // counts as such a cell: it would have been held or fixed with nothing
      // free within reach.
      const unsigned state =
          at.col == ChunkedDraws::skipped ? 3u : taken.state(at.row, at.col);
      if (state == 0) {
        taken.insert(at.row, at.col);
        break;
      }
      if (state == 2) {
        // A neighbourhood cell is taken even when it is already missing.
        if (const auto near = find_near(taken, rows, cols, at)) {
          taken.insert(near->row, near->col);
          break;
        }
      }
      if (++failures == failures_before_check &&
          attempt_chance(rows, cols, fixed, col_gauss(plan, cols), row_gauss(plan, rows), taken) <
              negligible_chance)
        return false;
    }
  }
  return true;
}

// Grow every blob of a pass on up to `width` workers; a worker keeps one cell
// set (from make()) from blob to blob. The cells of all blobs gather in
// `holes`, one bit per cell. False when a blob cannot reach its size.
template <class Cells, class Make>
bool grow_all(std::size_t rows, std::size_t cols, std::span<const std::size_t> fixed,
              const std::vector<BlobPlan>& plans, std::size_t width, const Make& make,
              std::vector<std::uint64_t>& holes) {
  const std::size_t workers = bounded_workers(plans.size(), width);
  std::vector<std::optional<Cells>> spaces(workers);
  auto draws = blob_state(plans.size(), [&] {
    std::vector<std::unique_ptr<ChunkedDraws>> made(plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i)
      made[i] = std::make_unique<ChunkedDraws>(key_blocks(expand_seed(plans[i].seed)),
                                               col_gauss(plans[i], cols),
                                               row_gauss(plans[i], rows), rows, cols);
    return made;
  });
  // Largest blobs first, so the workers end close together.
  auto order = blob_state(plans.size(), [&] { return std::vector<std::size_t>(plans.size()); });
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return plans[a].size > plans[b].size; });
  std::atomic<bool> stuck{false};
  std::atomic<std::size_t> next{0};
  par::for_each_index(workers, [&](std::size_t worker) {
    for (std::size_t job = next.fetch_add(1, std::memory_order_relaxed); job < plans.size();
         job = next.fetch_add(1, std::memory_order_relaxed)) {
      const std::size_t i = order[job];
      // Once a blob is stuck the pass is lost anyway.
      if (!stuck.load(std::memory_order_relaxed)) {
        auto& taken = spaces[worker];
        if (!taken) taken.emplace(make());
        if (!grow(rows, cols, fixed, plans[i], *draws[i], *taken)) {
          stuck.store(true, std::memory_order_relaxed);
          taken->forget();
        } else {
          // Blobs may share cells, and words: or-ing them in is the same in any order.
          taken->harvest(holes);
        }
      }
      draws[i]->finish();
    }
    // No blob left to start: make draws for the blobs still growing, largest first.
    for (;;) {
      bool growing = false, helped = false;
      for (std::size_t job = 0; job < plans.size() && !helped; ++job) {
        ChunkedDraws& d = *draws[order[job]];
        if (d.done()) continue;
        growing = true;
        helped = d.help();
      }
      if (!growing) break;
      if (!helped) std::this_thread::yield();
    }
  });
  return !stuck.load();
}

}  // namespace

bool grow_pass(const Matrix& matrix, std::span<const std::size_t> fixed,
               const std::vector<BlobPlan>& plans, std::size_t width,
               std::vector<std::uint64_t>& holes) {
  const std::size_t rows = matrix.rows(), cols = matrix.cols();
  const auto by_rows = [&]<class Word>(Word) {
    const auto start = RowCells<Word>::initial(matrix, fixed);
    return grow_all<RowCells<Word>>(
        rows, cols, fixed, plans, width, [&] { return RowCells<Word>(start, cols); }, holes);
  };
  if (cols <= RowCells<std::uint32_t>::max_cols) return by_rows(std::uint32_t{});
  if (cols <= RowCells<std::uint64_t>::max_cols) return by_rows(std::uint64_t{});
  const std::vector<std::uint64_t> blocked = cell_bits(matrix, fixed);
  return grow_all<BlobCells>(
      rows, cols, fixed, plans, width,
      [&] {
        BlobCells taken(rows, cols);
        taken.reset(blocked, fixed);
        return taken;
      },
      holes);
}

std::optional<std::size_t> blob_pass(const mode::BLOB& blob, Matrix& matrix,
                                     std::span<const std::size_t> fixed, std::size_t remaining,
                                     RandomSource& rng, std::size_t& placed) {
  const std::size_t rows = matrix.rows(), cols = matrix.cols();
  const std::vector<BlobPlan> plans = plan_blobs(rng, blob.count, rows, cols, remaining);
  std::vector<std::uint64_t> holes((rows * cols + 63) / 64);
  // Sizes can add up past what fits (when far more is asked than there are
  // cells; such blobs cannot grow anyway): saturate.
  std::size_t listed = 0;
  for (const BlobPlan& p : plans)
    listed = p.size > std::numeric_limits<std::size_t>::max() - listed
                 ? std::numeric_limits<std::size_t>::max()
                 : listed + p.size;
  // Small blobs on a small matrix grow on the calling thread.
  const std::size_t width =
      std::max(listed, rows * cols) < parallel_from_cells ? 1 : plans.size();
  if (!grow_pass(matrix, fixed, plans, width, holes)) return std::nullopt;
  std::atomic<std::size_t> fresh{0};
  par::for_ranges(holes.size(), [&](std::size_t first, std::size_t last) {
    std::size_t n = 0;
    for (std::size_t w = first; w < last; ++w)
      for (std::uint64_t bits = holes[w]; bits != 0; bits &= bits - 1) {
        double& cell = matrix.cells()[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
        n += !std::isnan(cell);
        cell = quiet_nan;
      }
    fresh.fetch_add(n, std::memory_order_relaxed);
  });
  placed += fresh.load();
  return listed;
}

std::vector<BlobPlan> plan_blobs(RandomSource& rng, std::size_t count, std::size_t rows,
                                 std::size_t cols, std::size_t remaining) {
  auto plans = blob_state(count, [&] { return std::vector<BlobPlan>(count); });
  for (std::size_t j = 0; j < count; ++j) {
    BlobPlan& p = plans[j];
    p.centre_col = uniform_below(rng, cols);
    p.centre_row = uniform_below(rng, rows);
    p.size = j + 1 == count ? remaining
                            : uniform_between(rng, 0, std::max<std::size_t>(1, remaining));
    remaining = remaining > p.size ? remaining - p.size : 0;
    p.seed = next_double_word(rng);
  }
  return plans;
}

}  // namespace gapwright
