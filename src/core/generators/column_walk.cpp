#include "generators/column_walk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <utility>

#include "errors.hpp"
#include "float_bits.hpp"
#include "generators/column_cells.hpp"
#include "kernels/min_row_tree.hpp"
#include "kernels/position_set.hpp"
#include "kernels/sort_by_key.hpp"

namespace gapwright::choice {
namespace {

// A driver value that was removed reads as the NaN the hole holds.
constexpr double removed_value = quiet_nan;
constexpr std::size_t npos = PositionSet::npos;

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
    const JobColumns<Index> cells(m, job, fixed);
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
        consider(best, d, min_row(run_edge(start - 1, d, s, Side::Left), l));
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
        consider(best, d, min_row(r, run_edge(end, d, s, Side::Right)));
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
  // galloping then halving finds the far end of the run that holds pos,
  // towards `side`.
  enum class Side { Left, Right };
  std::size_t run_edge(std::size_t pos, std::uint64_t d, double s, Side side) const {
    // Signed positions: the search may end one before the first.
    using Pos = std::ptrdiff_t;
    const Pos dir = side == Side::Left ? -1 : 1;
    // good: known in the run; bad: known outside it, or one past the end.
    Pos good = static_cast<Pos>(pos);
    Pos bad = side == Side::Left ? -1 : static_cast<Pos>(keys_.size());
    const auto gap = [&] { return good < bad ? bad - good : good - bad; };
    for (Pos step = 1;;) {
      if (gap() == 1) return static_cast<std::size_t>(good);
      const Pos probe = gap() - 1 > step ? good + dir * step : bad - dir;
      if (distance(static_cast<std::size_t>(probe), s) == d) {
        good = probe;
        step *= 2;
      } else {
        bad = probe;
        break;
      }
    }
    while (gap() > 1) {
      const Pos mid = std::min(good, bad) + gap() / 2;
      (distance(static_cast<std::size_t>(mid), s) == d ? good : bad) = mid;
    }
    return static_cast<std::size_t>(good);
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

}  // namespace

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

template std::vector<std::uint32_t> walk_choices(const Matrix&, const ColumnJob<std::uint32_t>&,
                                                 std::span<const std::size_t>, Comparison,
                                                 ChoiceScratch<std::uint32_t>&);
template std::vector<std::uint64_t> walk_choices(const Matrix&, const ColumnJob<std::uint64_t>&,
                                                 std::span<const std::size_t>, Comparison,
                                                 ChoiceScratch<std::uint64_t>&);

}  // namespace gapwright::choice
