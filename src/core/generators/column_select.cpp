#include "generators/column_select.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "errors.hpp"
#include "float_bits.hpp"
#include "generators/column_cells.hpp"

namespace gapwright::choice {
namespace {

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
void select_by_buckets(const JobColumns<Index>& cells, std::size_t count, ChoiceScratch<Index>& scratch,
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

// Where a pass around a sample puts a candidate: below the bracket
// (chosen), at either end of it (kept as rows alone, in row order, as many
// as could be owed: where a value fills much of a column, or two values meet
// at the count, an end holds most of the bracket), between the ends (sorted
// out after the pass), or above it.
template <class Index>
struct Bracket {
  std::uint64_t lo = 0, hi = 0;
  std::size_t below = 0;
  LargeVector<Index>* at_lo = nullptr;
  std::vector<std::pair<std::uint64_t, Index>>* mid = nullptr;
  LargeVector<Index>* at_hi = nullptr;
};

// The rest of the count from the bracket, after the `below` rows: the
// earliest rows at its low end, then the best of the keys between, then the
// earliest rows at its high end. False when the bracket cannot make up the
// count (the sample misled).
template <class Index>
bool take_from_bracket(const Bracket<Index>& b, std::size_t count,
                       LargeVector<std::uint64_t>& keys, Index* to) {
  auto& mid = *b.mid;
  const std::size_t at_lo = b.at_lo->size(), at_hi = b.at_hi->size();
  if (b.below >= count || b.below + at_lo + mid.size() + at_hi < count) return false;
  std::size_t need = count - b.below;
  to += b.below;
  // An end's rows were kept up to the count, so where more are needed than
  // it holds, it holds them all.
  const auto take_rows = [&](const LargeVector<Index>& rows) {
    const std::size_t n = std::min(need, rows.size());
    to = std::copy_n(rows.data(), n, to);
    need -= n;
  };
  take_rows(*b.at_lo);
  if (need == 0) return true;
  if (mid.size() >= need) {
    check(take_best<Index>(mid, need, keys, to) == need, "the choices do not add up to the count");
    return true;
  }
  for (const auto& [key, r] : mid) *to++ = r;
  need -= mid.size();
  take_rows(*b.at_hi);
  check(need == 0, "the choices do not add up to the count");
  return true;
}

// The bracket an even spread of sampled candidates gives the count-th
// order, with room for twice the candidates expected inside it; none when
// the column is too short to need one or mostly missing.
struct SampledBracket {
  std::uint64_t lo = 0, hi = 0;
  double room = 0.0;
  double at_ends = 0.0;  // the share of the sample at lo or hi
};
template <class Index, class OrderOf>
std::optional<SampledBracket> sample_bracket(const JobColumns<Index>& cells, std::size_t count,
                                             LargeVector<std::uint64_t>& sample,
                                             OrderOf order_of) {
  constexpr std::size_t sample_size = 4096;
  const std::size_t rows = cells.rows();
  if (rows < 16 * sample_size) return std::nullopt;  // the bucket count is cheap enough
  sample.clear();
  const std::size_t stride = rows / sample_size;
  for (std::size_t i = 0; i < sample_size; ++i)
    if (cells.candidate(i * stride)) sample.push_back(order_of(cells.value(i * stride)));
  const auto s = static_cast<double>(sample.size());
  if (sample.size() < sample_size / 8) return std::nullopt;  // mostly missing: a poor guide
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
  SampledBracket out;
  out.lo = lo_rank < 0.0 ? 0 : sample[static_cast<std::size_t>(lo_rank)];
  out.hi = hi_rank >= s - 1.0 ? std::numeric_limits<std::uint64_t>::max()
                              : sample[static_cast<std::size_t>(hi_rank)];
  out.room = std::min(candidates, 2.0 * (hi_rank - lo_rank) / s * candidates);
  const auto at = [&](std::uint64_t key) {
    const auto [first, last] = std::equal_range(sample.begin(), sample.end(), key);
    return static_cast<double>(last - first);
  };
  out.at_ends = (at(out.lo) + (out.hi != out.lo ? at(out.hi) : 0.0)) / s;
  return out;
}

// One pass putting every candidate where the bracket says. Which side of lo
// a key falls is as good as random (half the keys at a rate of one half), so
// every row is written to `to` and only those below lo advance; the slot past
// the count takes the rest. Keys inside the bracket are few, but for those at
// its ends.
template <class Index, class OrderOf>
std::size_t pass_light_ends(const JobColumns<Index>& cells, std::size_t count,
                            const Bracket<Index>& b, OrderOf order_of, Index* to) {
  auto& at_lo = *b.at_lo;
  auto& mid = *b.mid;
  auto& at_hi = *b.at_hi;
  std::size_t below = 0;
  const std::uint64_t lo = b.lo, hi = b.hi, width = b.hi - b.lo;
  cells.each_candidate([&, order_of](double v, std::size_t r) {
    const std::uint64_t key = order_of(v);
    to[below < count ? below : count] = static_cast<Index>(r);
    below += key < lo;
    if (key - lo <= width) [[unlikely]] {
      if (key == lo) {
        if (at_lo.size() < count) at_lo.push_back(static_cast<Index>(r));
      } else if (key == hi) {
        if (at_hi.size() < count) at_hi.push_back(static_cast<Index>(r));
      } else {
        mid.push_back({key, static_cast<Index>(r)});
      }
    }
  });
  return below;
}

// The same where the ends hold a good share of the keys (a few distinct
// values): whether a key is at an end is then as good as random too, so each
// end is written like `to`, without a branch to guess.
template <class Index, class OrderOf>
std::size_t pass_heavy_ends(const JobColumns<Index>& cells, std::size_t count,
                            const Bracket<Index>& b, OrderOf order_of, Index* to) {
  auto& at_lo = *b.at_lo;
  auto& at_hi = *b.at_hi;
  auto& mid = *b.mid;
  at_lo.resize(count + 1);
  at_hi.resize(count + 1);
  Index* const lo_to = at_lo.data();
  Index* const hi_to = at_hi.data();
  std::size_t below = 0, n_lo = 0, n_hi = 0;
  const std::uint64_t lo = b.lo, hi = b.hi;
  // Keys strictly between the ends: key - lo - 1 below `inner`.
  const std::uint64_t inner = hi - lo >= 2 ? hi - lo - 1 : 0;
  const std::size_t two_ends = hi != lo;
  cells.each_candidate([&, order_of](double v, std::size_t r) {
    const std::uint64_t key = order_of(v);
    const auto row = static_cast<Index>(r);
    to[below < count ? below : count] = row;
    below += key < lo;
    lo_to[n_lo < count ? n_lo : count] = row;
    n_lo += key == lo;
    hi_to[n_hi < count ? n_hi : count] = row;
    n_hi += two_ends & (key == hi);
    if (key - lo - 1 < inner) [[unlikely]]
      mid.push_back({key, row});
  });
  at_lo.resize(std::min(n_lo, count));
  at_hi.resize(std::min(n_hi, count));
  return below;
}

// The same in one pass, when the sampled bracket holds the count-th order:
// every order below it is chosen, and only the few inside it are sorted out.
// False (out half written) when the bracket misses, which a sample of a few
// thousand makes rare; the result is exact either way, the sample only
// saves a pass.
template <class Index, class OrderOf>
bool select_around_sample(const JobColumns<Index>& cells, std::size_t count,
                          ChoiceScratch<Index>& scratch, OrderOf order_of, std::vector<Index>& out) {
  const std::optional<SampledBracket> sampled =
      sample_bracket(cells, count, scratch.keys, order_of);
  if (!sampled) return false;
  Bracket<Index> b;
  b.lo = sampled->lo;
  b.hi = sampled->hi;
  b.at_lo = &scratch.rows;
  b.mid = &scratch.in_bucket;
  b.at_hi = &scratch.rows_to;
  b.at_lo->clear();
  b.mid->clear();
  b.at_hi->clear();
  b.mid->reserve(static_cast<std::size_t>(sampled->room) + 64);
  out.resize(count + 1);
  // A guessed branch costs less than two more writes a row until about one
  // key in ten is at an end.
  b.below = sampled->at_ends >= 0.125 ? pass_heavy_ends(cells, count, b, order_of, out.data())
                                      : pass_light_ends(cells, count, b, order_of, out.data());
  out.resize(count);
  return take_from_bracket(b, count, scratch.keys, out.data());
}

// The job's count best by (order, row); order_of gives that order, smaller
// first.
template <class Index, class OrderOf>
std::vector<Index> select_best(const Matrix& m, const ColumnJob<Index>& job,
                               std::span<const std::size_t> fixed, bool ordered,
                               ChoiceScratch<Index>& scratch, OrderOf order_of) {
  const JobColumns<Index> cells(m, job, fixed);
  // Room for the slot past the count that the one-pass selection writes,
  // so growing into it does not copy the rows into fresh memory.
  std::vector<Index> out;
  out.reserve(job.count + 1);
  out.resize(job.count);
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

// select_best with the order of the comparison, passed through `adapt`.
template <class Index, class Adapt>
std::vector<Index> select_by(const Matrix& m, const ColumnJob<Index>& job,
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

}  // namespace

template <class Index>
std::vector<Index> select_steady(const Matrix& m, const ColumnJob<Index>& job,
                                 std::span<const std::size_t> fixed, Comparison how, bool ordered,
                                 ChoiceScratch<Index>& scratch) {
  // The order is the value for MIN, its complement for MAX, the distance to
  // the one sample for GM. Only a driver can hold a missing value.
  if (job.value_col == job.present_col)
    return select_by(m, job, fixed, how, ordered, scratch, [](auto order) { return order; });
  return select_by(m, job, fixed, how, ordered, scratch, [](auto order) {
    return [order](double v) { return std::isnan(v) ? missing_last : order(v); };
  });
}

template std::vector<std::uint32_t> select_steady(const Matrix&, const ColumnJob<std::uint32_t>&,
                                                  std::span<const std::size_t>, Comparison, bool,
                                                  ChoiceScratch<std::uint32_t>&);
template std::vector<std::uint64_t> select_steady(const Matrix&, const ColumnJob<std::uint64_t>&,
                                                  std::span<const std::size_t>, Comparison, bool,
                                                  ChoiceScratch<std::uint64_t>&);

}  // namespace gapwright::choice
