#include "generators/column_choice.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <utility>

#include "errors.hpp"
#include "float_bits.hpp"
#include "kernels/position_set.hpp"

namespace gapwright {
namespace {

// A driver value that was removed reads as the NaN the hole holds.
constexpr double removed_value = quiet_nan;
constexpr std::size_t npos = PositionSet::npos;
// The order of a candidate whose value was missing from the start (only a
// driver can hold one): after every number, among its like by row.
constexpr std::uint64_t missing_last = std::numeric_limits<std::uint64_t>::max();

// The GM order of a candidate: its squared distance to the sample, computed
// exactly as the scan computes it.
std::uint64_t distance_key(double x, double s) { return order_key((x - s) * (x - s)); }

// Where a job reads its two columns: the caller's copies, or the matrix with
// a stride of one row.
template <class Index>
class Cells {
 public:
  Cells(const Matrix& m, const ColumnJob<Index>& job, std::span<const std::size_t> fixed)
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

// The `need` best by (order, row) of `pool`, (order, row) pairs in row
// order, written to `to` in row order: those below the need-th order, and
// at it the earliest rows, as many as are still owed. Returns need.
template <class Index>
std::size_t take_best(std::span<const std::pair<std::uint64_t, Index>> pool, std::size_t need,
                      LargeVector<std::uint64_t>& keys, Index* to) {
  keys.resize(pool.size());
  for (std::size_t i = 0; i < pool.size(); ++i) keys[i] = pool[i].first;
  const auto nth = keys.begin() + static_cast<std::ptrdiff_t>(need - 1);
  std::nth_element(keys.begin(), nth, keys.end());
  const std::uint64_t threshold = *nth;
  std::size_t owed_at_threshold =
      need - static_cast<std::size_t>(std::count_if(
                 keys.begin(), nth, [threshold](std::uint64_t k) { return k < threshold; }));
  std::size_t taken = 0;
  for (const auto& [key, r] : pool) {
    if (key < threshold) {
      to[taken++] = r;
    } else if (key == threshold && owed_at_threshold > 0) {
      to[taken++] = r;
      --owed_at_threshold;
    }
  }
  return taken;
}

// The `count` smallest (order, row) of the candidates, in any order, into
// out: a count of the orders by their top bits finds the bucket of the
// count-th one, and a second pass takes the rows below it and sorts out
// that bucket.
template <class Index, class OrderOf>
void select_by_buckets(const Cells<Index>& cells, std::size_t count, ChoiceScratch<Index>& scratch,
                       OrderOf order_of, std::vector<Index>& out) {
  // Every pass reads the candidates' orders afresh: cheaper than keeping them.
  RankSelect& select = scratch.select;
  select.reset();
  std::size_t* const counts = select.counts();
  cells.each_candidate(
      [counts, order_of](double v, std::size_t) { ++counts[RankSelect::bucket_of(order_of(v))]; });
  const std::size_t candidates = select.total();
  check(count <= candidates, "more choices than candidates");
  Index* const to = out.data();
  std::size_t taken = 0;
  if (count == candidates) {
    cells.each_candidate([&](double, std::size_t r) { to[taken++] = static_cast<Index>(r); });
  } else {
    // Rows in lower buckets than the count-th smallest order all go; of its
    // bucket the ones below that order, and at it the earliest rows, as many
    // as are still owed.
    const RankSelect::Slot slot = select.locate(count - 1);
    auto& in_bucket = scratch.in_bucket;
    in_bucket.clear();
    in_bucket.resize(counts[slot.bucket]);
    auto* const bucket_to = in_bucket.data();
    std::size_t in = 0;
    std::size_t low = 0;
    cells.each_candidate([&, order_of](double v, std::size_t r) {
      const std::uint64_t key = order_of(v);
      const std::size_t b = RankSelect::bucket_of(key);
      if (b < slot.bucket) {
        to[low++] = static_cast<Index>(r);
      } else if (b == slot.bucket) {
        bucket_to[in++] = {key, static_cast<Index>(r)};
      }
    });
    taken = low;
    check(taken == slot.before && in == counts[slot.bucket], "the counted buckets moved");
    taken += take_best<Index>({bucket_to, in}, count - slot.before, scratch.keys, to + taken);
  }
  check(taken == count, "the choices do not add up to the count");
}

// The same in one pass, when an even spread of sampled candidates brackets
// the count-th order: every order below the bracket is chosen, and only the
// few inside it are sorted out. False (out half written) when the bracket
// misses, which a sample of a few thousand makes rare; the result is exact
// either way, the sample only saves a pass.
template <class Index, class OrderOf>
bool select_around_sample(const Cells<Index>& cells, std::size_t count,
                          ChoiceScratch<Index>& scratch, OrderOf order_of, std::vector<Index>& out) {
  constexpr std::size_t sample_size = 4096;
  const std::size_t rows = cells.rows();
  if (rows < 16 * sample_size) return false;  // the bucket count is cheap enough
  auto& sample = scratch.keys;
  sample.clear();
  const std::size_t stride = rows / sample_size;
  for (std::size_t i = 0; i < sample_size; ++i)
    if (cells.candidate(i * stride)) sample.push_back(order_of(cells.value(i * stride)));
  const auto s = static_cast<double>(sample.size());
  if (sample.size() < sample_size / 8) return false;  // mostly missing: a poor guide
  std::sort(sample.begin(), sample.end());
  // Where the count-th order should fall in the sample, and how far it may
  // stray: four standard deviations of a sampled rank, plus the error of
  // the candidates counted from the sample.
  const double present = s / static_cast<double>(sample_size);
  const double candidates = present * static_cast<double>(rows);
  const double f = std::min(1.0, static_cast<double>(count) / candidates);
  const double centre = f * s;
  const double spread =
      4.0 * std::sqrt(s * f * (1.0 - f)) + 4.0 * centre * std::sqrt((1.0 - present) / s) + 8.0;
  const double lo_rank = centre - spread, hi_rank = centre + spread;
  const std::uint64_t lo = lo_rank < 0.0 ? 0 : sample[static_cast<std::size_t>(lo_rank)];
  const std::uint64_t hi = hi_rank >= s - 1.0 ? std::numeric_limits<std::uint64_t>::max()
                                              : sample[static_cast<std::size_t>(hi_rank)];
  auto& mid = scratch.in_bucket;
  mid.clear();
  // Room for twice the expected share inside the bracket.
  const double expected_mid = (hi_rank - lo_rank) / s * candidates;
  mid.reserve(static_cast<std::size_t>(std::min(candidates, 2.0 * expected_mid)) + 64);
  // Which side of lo a key falls is as good as random (half the keys at a
  // rate of one half), so every row is written and only those below lo
  // advance; the slot past the count takes the rest. Keys inside the
  // bracket are few.
  out.resize(count + 1);
  Index* const to = out.data();
  std::size_t below = 0;
  cells.each_candidate([&, order_of](double v, std::size_t r) {
    const std::uint64_t key = order_of(v);
    to[below < count ? below : count] = static_cast<Index>(r);
    below += key < lo;
    if (key - lo <= hi - lo) [[unlikely]]
      mid.push_back({key, static_cast<Index>(r)});
  });
  out.resize(count);
  if (below >= count || below + mid.size() < count) return false;
  // The rest come from the bracket.
  const std::size_t taken = below + take_best<Index>(mid, count - below, scratch.keys, to + below);
  check(taken == count, "the choices do not add up to the count");
  return true;
}

// When the order of the candidates never changes (MAX, MIN, or GM with one
// sample for all choices, and values that stay as they are), candidates only
// leave by being chosen and the best always goes first: the choices are the
// `count` best by (order, row), found by selection. order_of gives that
// order, smaller first.
template <class Index, class OrderOf>
std::vector<Index> select_best(const Matrix& m, const ColumnJob<Index>& job,
                               std::span<const std::size_t> fixed, bool ordered,
                               ChoiceScratch<Index>& scratch, OrderOf order_of) {
  const Cells<Index> cells(m, job, fixed);
  std::vector<Index> out(job.count);
  if (!select_around_sample(cells, job.count, scratch, order_of, out))
    select_by_buckets(cells, job.count, scratch, order_of, out);
  if (ordered) {
    // Choice order is (order, row).
    std::vector<std::pair<std::uint64_t, Index>> chosen(out.size());
    for (std::size_t j = 0; j < out.size(); ++j) chosen[j] = {order_of(cells.value(out[j])), out[j]};
    std::sort(chosen.begin(), chosen.end());
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = chosen[j].second;
  }
  return out;
}

template <class Index>
struct RowAt {
  Index row;
  Index pos;
};

// The smallest row among the present positions of a range, for GM runs of
// equal distance: per block of 64 positions the best present one, and a
// segment tree over the blocks.
template <class Index>
class MinRowTree {
 public:
  MinRowTree(std::span<const Index> rows, const PositionSet& present)
      : rows_(rows), present_(present) {
    const std::size_t blocks = (rows.size() + 63) / 64;
    leaves_ = std::bit_ceil(std::max<std::size_t>(blocks, 1));
    nodes_.assign(2 * leaves_, none());
    for (std::size_t b = 0; b < blocks; ++b) nodes_[leaves_ + b] = scan(b, present_.word(b));
    for (std::size_t i = leaves_ - 1; i >= 1; --i)
      nodes_[i] = better(nodes_[2 * i], nodes_[2 * i + 1]);
  }

  // Inclusive range; at least one present position in it.
  RowAt<Index> min_in(std::size_t lo, std::size_t hi) const {
    const std::size_t b1 = lo / 64, b2 = hi / 64;
    const std::uint64_t from_lo = ~std::uint64_t{0} << (lo % 64);
    const std::uint64_t to_hi = ~std::uint64_t{0} >> (63 - hi % 64);
    if (b1 == b2) return scan(b1, present_.word(b1) & from_lo & to_hi);
    RowAt<Index> best =
        better(scan(b1, present_.word(b1) & from_lo), scan(b2, present_.word(b2) & to_hi));
    for (std::size_t l = leaves_ + b1 + 1, r = leaves_ + b2; l < r; l /= 2, r /= 2) {
      if (l & 1) best = better(best, nodes_[l++]);
      if (r & 1) best = better(best, nodes_[--r]);
    }
    return best;
  }

  // Call after erasing pos from the present set.
  void erased(std::size_t pos) {
    std::size_t i = leaves_ + pos / 64;
    if (nodes_[i].pos != static_cast<Index>(pos)) return;  // not the block's best
    nodes_[i] = scan(pos / 64, present_.word(pos / 64));
    for (i /= 2; i >= 1; i /= 2) {
      const RowAt<Index> b = better(nodes_[2 * i], nodes_[2 * i + 1]);
      if (b.row == nodes_[i].row && b.pos == nodes_[i].pos) break;
      nodes_[i] = b;
    }
  }

 private:
  static RowAt<Index> none() {
    return {std::numeric_limits<Index>::max(), std::numeric_limits<Index>::max()};
  }
  static RowAt<Index> better(RowAt<Index> a, RowAt<Index> b) { return b.row < a.row ? b : a; }
  RowAt<Index> scan(std::size_t block, std::uint64_t bits) const {
    RowAt<Index> best = none();
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t p = block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (rows_[p] < best.row) best = {rows_[p], static_cast<Index>(p)};
    }
    return best;
  }

  std::span<const Index> rows_;
  const PositionSet& present_;
  std::size_t leaves_ = 1;
  std::vector<RowAt<Index>> nodes_;
};

// GM, or values that change: the candidates sorted once by (value, row), and
// every choice finds the best one still present.
template <class Index>
class Walk {
 public:
  Walk(const Matrix& m, const ColumnJob<Index>& job, std::span<const std::size_t> fixed,
       Comparison how, ChoiceScratch<Index>& scratch)
      : how_(how), scratch_(scratch) {
    keys_.swap(scratch.keys);
    rows_.swap(scratch.rows);
    keys_.clear();
    rows_.clear();
    const Cells<Index> cells(m, job, fixed);
    for (std::size_t r = 0; r < cells.rows(); ++r) {
      if (!cells.candidate(r)) continue;
      const double v = cells.value(r);
      // Missing values wait outside the sorted ones, in row order.
      if (std::isnan(v)) {
        nan_.push_back(static_cast<Index>(r));
      } else {
        keys_.push_back(order_key(v));
        rows_.push_back(static_cast<Index>(r));
      }
    }
    check(job.count <= keys_.size() + nan_.size(), "more choices than candidates");
    sort_values_by_key(keys_, rows_, scratch.keys_to, scratch.rows_to);
    // The sort's buffers are not needed while the choices run; give the
    // memory back rather than hold it through the walk.
    LargeVector<std::uint64_t>().swap(scratch.keys_to);
    LargeVector<Index>().swap(scratch.rows_to);
    present_ = PositionSet(keys_.size());
    if (how == Comparison::GM) {
      std::vector<std::uint64_t> starts((keys_.size() + 63) / 64, 0);
      for (std::size_t p = 0; p < keys_.size(); ++p)
        starts[p / 64] |= std::uint64_t{p == 0 || keys_[p] != keys_[p - 1]} << (p % 64);
      key_starts_ = PositionSet(keys_.size(), std::move(starts));
    }
    if (!job.lost_rows.empty()) {
      pos_of_row_.assign(m.rows(), std::numeric_limits<Index>::max());
      for (std::size_t p = 0; p < rows_.size(); ++p) pos_of_row_[rows_[p]] = static_cast<Index>(p);
    }
  }

  ~Walk() {
    // The sorted columns' buffers go back for the worker's next column.
    keys_.swap(scratch_.keys);
    rows_.swap(scratch_.rows);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Position in the sorted values where each sample would go: the samples
  // in order, found one after another from the previous one's position.
  std::vector<Index> splits(std::span<const double> samples) const {
    std::vector<std::uint64_t> keys(samples.size());
    std::vector<Index> which(samples.size());
    for (std::size_t j = 0; j < samples.size(); ++j) {
      keys[j] = order_key(samples[j]);
      which[j] = static_cast<Index>(j);
    }
    sort_values_by_key(keys, which);
    std::vector<Index> out(samples.size());
    // Neighbouring samples mostly land near each other: gallop from the
    // previous position, then halve, rather than halve the whole rest.
    const auto end = keys_.end();
    auto at = keys_.begin();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::ptrdiff_t step = 1;
      auto lo = at;
      while (end - lo > step && lo[step - 1] < keys[i]) {
        lo += step;
        step *= 2;
      }
      at = std::lower_bound(lo, lo + std::min(step, end - lo), keys[i]);
      out[which[i]] = static_cast<Index>(at - keys_.begin());
    }
    return out;
  }

  // The driver cell of `row` was removed: its value now reads as NaN.
  void lose(Index row) {
    const Index pos = pos_of_row_[row];
    if (pos == std::numeric_limits<Index>::max() || !present_.contains(pos)) return;
    erase(pos);
    written_.push(row);
  }

  // Ask for the sorted values and rows just left of a later choice's place:
  // the choices jump about a column larger than the cache, and a miss per
  // choice was half the walk.
  void prefetch(std::size_t split) const {
    if (split > 0 && split <= keys_.size()) {
      __builtin_prefetch(&keys_[split - 1]);
      __builtin_prefetch(&rows_[split - 1]);
    }
  }

  Index choose_gm(double s, std::size_t split) {
    Pick best;
    if (!keys_.empty()) {
      if (const std::size_t l = present_.prev(split); l != npos) left_run(best, l, s);
      if (const std::size_t r = present_.next(split); r != npos) right_run(best, r, s);
    }
    // A removed value is as far as any NaN: after every number, by row.
    if (nan_next_ < nan_.size()) consider_other(best, missing_last, nan_[nan_next_], Pick::Nan);
    if (!written_.empty()) consider_other(best, missing_last, written_.top(), Pick::Written);
    return take(best);
  }

  Index choose_extreme() {
    Pick best;
    const bool max = how_ == Comparison::MAX;
    // Equal values sit in row order, so the first present one of the best
    // value has the earliest row.
    std::size_t first = npos;
    if (max) {
      if (const std::size_t last = present_.prev(keys_.size()); last != npos) {
        const auto group = std::lower_bound(
            keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(last), keys_[last]);
        first = present_.next(static_cast<std::size_t>(group - keys_.begin()));
      }
    } else {
      first = present_.next(0);
    }
    if (first != npos)
      consider(best, max ? ~keys_[first] : keys_[first],
               RowAt<Index>{rows_[first], static_cast<Index>(first)});
    if (nan_next_ < nan_.size()) consider_other(best, missing_last, nan_[nan_next_], Pick::Nan);
    // A value removed during the call is the largest there is for MAX, and
    // goes with the missing ones for MIN.
    if (!written_.empty())
      consider_other(best, max ? ~order_key(removed_value) : missing_last, written_.top(),
                     Pick::Written);
    return take(best);
  }

 private:
  struct Pick {
    enum From { None, Sorted, Nan, Written };
    std::uint64_t key = std::numeric_limits<std::uint64_t>::max();
    Index row = std::numeric_limits<Index>::max();
    From from = None;
    std::size_t pos = 0;
  };

  static void consider_other(Pick& best, std::uint64_t key, Index row, typename Pick::From from) {
    if (best.from == Pick::None || key < best.key || (key == best.key && row < best.row))
      best = {key, row, from, 0};
  }
  static void consider(Pick& best, std::uint64_t key, RowAt<Index> at) {
    if (best.from == Pick::None || key < best.key || (key == best.key && at.row < best.row))
      best = {key, at.row, Pick::Sorted, at.pos};
  }

  Index take(const Pick& best) {
    switch (best.from) {
      case Pick::Sorted:
        erase(best.pos);
        break;
      case Pick::Nan:
        ++nan_next_;
        break;
      case Pick::Written:
        written_.pop();
        break;
      case Pick::None:
        throw_internal("a choice without a candidate");
    }
    return best.row;
  }

  void erase(std::size_t pos) {
    present_.erase(pos);
    if (tree_) tree_->erased(pos);
  }

  RowAt<Index> at(std::size_t pos) const { return {rows_[pos], static_cast<Index>(pos)}; }

  // The first position of pos's key, and the first past it. Equal keys sit
  // in row order, so the first present position of a key has its earliest
  // row: a run of one key needs no search however long it is.
  std::size_t key_start(std::size_t pos) const {
    if (pos == 0 || keys_[pos - 1] != keys_[pos]) return pos;
    return key_starts_.prev(pos + 1);
  }
  std::size_t key_end(std::size_t pos) const {
    if (pos + 1 == keys_.size() || keys_[pos + 1] != keys_[pos]) return pos + 1;
    const std::size_t next = key_starts_.next(pos + 1);
    return next == npos ? keys_.size() : next;
  }

  // The best of the run of l's distance that ends at l, the last present
  // position left of the sample. Several keys can share a distance (+0 and
  // -0, or values whose squares round alike): the run is taken key by key,
  // and only a run of many keys goes to min_row.
  void left_run(Pick& best, std::size_t l, double s) {
    const std::uint64_t d = distance(l, s);
    std::size_t start = key_start(l);
    consider(best, d, at(present_.next(start)));
    for (std::size_t keys = 1; start > 0 && distance(start - 1, s) == d; ++keys) {
      if (keys == keys_in_a_run) {
        consider(best, d, min_row(run_start(start - 1, d, s), l));
        return;
      }
      const std::size_t p = present_.prev(start);
      if (p == npos || distance(p, s) != d) return;
      start = key_start(p);
      consider(best, d, at(present_.next(start)));
    }
  }

  // The same right of the sample, for the run that starts at r, the first
  // present position there.
  void right_run(Pick& best, std::size_t r, double s) {
    const std::uint64_t d = distance(r, s);
    consider(best, d, at(r));
    for (std::size_t keys = 1, p = r;; ++keys) {
      const std::size_t end = key_end(p);
      if (end == keys_.size() || distance(end, s) != d) return;
      if (keys == keys_in_a_run) {
        consider(best, d, min_row(r, run_end(end, d, s)));
        return;
      }
      p = present_.next(end);
      if (p == npos || distance(p, s) != d) return;
      consider(best, d, at(p));
    }
  }
  static constexpr std::size_t keys_in_a_run = 8;

  // The earliest row among the present positions lo..hi (at least one), for
  // a run of equal distance over many keys. Most such runs are short and a
  // look at their words does; the tree that answers long ones is built the
  // first time one comes and kept up from then on.
  RowAt<Index> min_row(std::size_t lo, std::size_t hi) {
    if (!tree_ && hi - lo >= short_run) tree_.emplace(rows_, present_);
    if (tree_) return tree_->min_in(lo, hi);
    RowAt<Index> best{std::numeric_limits<Index>::max(), std::numeric_limits<Index>::max()};
    for (std::size_t w = lo / 64; w <= hi / 64; ++w) {
      std::uint64_t bits = present_.word(w);
      if (w == lo / 64) bits &= ~std::uint64_t{0} << (lo % 64);
      if (w == hi / 64) bits &= ~std::uint64_t{0} >> (63 - hi % 64);
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t p = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        if (rows_[p] < best.row) best = {rows_[p], static_cast<Index>(p)};
      }
    }
    return best;
  }
  static constexpr std::size_t short_run = 256;

  std::uint64_t distance(std::size_t pos, double s) const {
    return distance_key(from_order_key(keys_[pos]), s);
  }

  // Left of the sample the distance never grows with the position, right of
  // it it never shrinks; so positions of one distance are contiguous, and
  // galloping then halving finds where such a run ends.
  std::size_t run_start(std::size_t pos, std::uint64_t d, double s) const {
    std::size_t good = pos, bad = npos, step = 1;  // bad: npos stands for -1
    for (;;) {
      const std::size_t floor = bad == npos ? 0 : bad + 1;
      if (good == floor) return good;
      const std::size_t probe = good - floor > step ? good - step : floor;
      if (distance(probe, s) == d) {
        good = probe;
        step *= 2;
      } else {
        bad = probe;
        break;
      }
    }
    while (good - bad > 1) {
      const std::size_t mid = bad + (good - bad) / 2;
      (distance(mid, s) == d ? good : bad) = mid;
    }
    return good;
  }

  std::size_t run_end(std::size_t pos, std::uint64_t d, double s) const {
    const std::size_t end = keys_.size();
    std::size_t good = pos, bad = end, step = 1;
    for (;;) {
      if (good + 1 == bad) return good;
      const std::size_t probe = bad - good - 1 > step ? good + step : bad - 1;
      if (distance(probe, s) == d) {
        good = probe;
        step *= 2;
      } else {
        bad = probe;
        break;
      }
    }
    while (bad - good > 1) {
      const std::size_t mid = good + (bad - good) / 2;
      (distance(mid, s) == d ? good : bad) = mid;
    }
    return good;
  }

  Comparison how_;
  ChoiceScratch<Index>& scratch_;
  LargeVector<std::uint64_t> keys_;  // ascending, equal keys in row order
  LargeVector<Index> rows_;
  PositionSet present_;
  PositionSet key_starts_;  // GM: the first position of every key
  std::optional<MinRowTree<Index>> tree_;             // GM, once a long run comes
  std::vector<Index> nan_;  // rows of the values missing from the start, in order
  std::size_t nan_next_ = 0;
  std::priority_queue<Index, std::vector<Index>, std::greater<Index>> written_;
  std::vector<Index> pos_of_row_;  // only when driver cells go during the call
};

// select_best with the order of the comparison, passed through `adapt`.
template <class Index, class Adapt>
std::vector<Index> select_steady(const Matrix& m, const ColumnJob<Index>& job,
                                 std::span<const std::size_t> fixed, Comparison how, bool ordered,
                                 ChoiceScratch<Index>& scratch, Adapt adapt) {
  switch (how) {
    case Comparison::GM: {
      const double s = job.samples[0];
      return select_best(m, job, fixed, ordered, scratch,
                         adapt([s](double v) { return distance_key(v, s); }));
    }
    case Comparison::MAX:
      return select_best(m, job, fixed, ordered, scratch,
                         adapt([](double v) { return ~order_key(v); }));
    case Comparison::MIN:
      return select_best(m, job, fixed, ordered, scratch,
                         adapt([](double v) { return order_key(v); }));
  }
  throw_internal("unknown comparison");
}

template <class Index>
std::vector<Index> walk_choices(const Matrix& m, const ColumnJob<Index>& job,
                                std::span<const std::size_t> fixed, Comparison how,
                                ChoiceScratch<Index>& scratch) {
  Walk<Index> walk(m, job, fixed, how, scratch);
  const bool gm = how == Comparison::GM;
  const std::vector<Index> splits =
      gm ? walk.splits(job.samples.first(job.count)) : std::vector<Index>{};
  std::vector<Index> out;
  out.reserve(job.count);
  std::size_t lost = 0;
  constexpr std::size_t ahead = 16;  // 8 to 64 measured alike
  for (std::size_t j = 0; j < job.count; ++j) {
    // Cells removed in earlier passes read as NaN now; those of this pass not yet.
    while (lost < job.lost_rows.size() && job.lost_passes[lost] < job.passes[j])
      walk.lose(job.lost_rows[lost++]);
    if (gm && j + ahead < job.count) walk.prefetch(splits[j + ahead]);
    out.push_back(gm ? walk.choose_gm(job.samples[j], splits[j]) : walk.choose_extreme());
  }
  return out;
}

}  // namespace

template <class Index>
std::vector<Index> choose_rows(const Matrix& matrix, const ColumnJob<Index>& job,
                               std::span<const std::size_t> fixed, Comparison how, bool ordered,
                               ChoiceScratch<Index>* scratch) {
  ChoiceScratch<Index> own;
  if (scratch == nullptr) scratch = &own;
  check(job.present_col < matrix.cols() && job.value_col < matrix.cols(), "column out of range");
  check(fixed.empty() || fixed.size() == matrix.rows(), "one fixed column per row expected");
  check(how != Comparison::GM || job.samples.size() >= job.count || job.samples.size() == 1,
        "one sample per choice");
  check(job.lost_rows.size() == job.lost_passes.size() &&
            (job.lost_rows.empty() || job.passes.size() >= job.count),
        "a pass for every choice and every lost row");
  if (job.count == 0) return {};
  bool steady = job.lost_rows.empty();
  if (how == Comparison::GM && job.samples.size() > 1) {
    // One sample for every choice (GM without spread) keeps the distances
    // as they are. So do zeros of either sign (a mean of zero draws both):
    // x - 0 and x + 0 differ at most in the sign of a zero, which squaring
    // drops.
    const double first = job.samples[0];
    const auto bits = std::bit_cast<std::uint64_t>(first);
    for (std::size_t j = 1; j < job.count && steady; ++j)
      steady = std::bit_cast<std::uint64_t>(job.samples[j]) == bits ||
               (first == 0.0 && job.samples[j] == 0.0);
  }
  if (steady) {
    // The order is the value for MIN, its complement for MAX, the distance
    // to the one sample for GM. Only a driver can hold a missing value.
    if (job.value_col == job.present_col)
      return select_steady(matrix, job, fixed, how, ordered, *scratch,
                           [](auto order) { return order; });
    return select_steady(matrix, job, fixed, how, ordered, *scratch, [](auto order) {
      return [order](double v) { return std::isnan(v) ? missing_last : order(v); };
    });
  }
  if (how == Comparison::GM && job.samples.size() < job.count) {
    // The one sample again for every choice, for a driver that loses cells.
    const std::vector<double> each(job.count, job.samples[0]);
    ColumnJob<Index> spelled = job;
    spelled.samples = each;
    return walk_choices(matrix, spelled, fixed, how, *scratch);
  }
  return walk_choices(matrix, job, fixed, how, *scratch);
}

template std::vector<std::uint32_t> choose_rows(const Matrix&, const ColumnJob<std::uint32_t>&,
                                                std::span<const std::size_t>, Comparison, bool,
                                                ChoiceScratch<std::uint32_t>*);
template std::vector<std::uint64_t> choose_rows(const Matrix&, const ColumnJob<std::uint64_t>&,
                                                std::span<const std::size_t>, Comparison, bool,
                                                ChoiceScratch<std::uint64_t>*);

}  // namespace gapwright
