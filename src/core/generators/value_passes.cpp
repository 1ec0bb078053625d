#include "generators/value_passes.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "generators/column_choice.hpp"
#include "generators/column_holes.hpp"
#include "fan_out.hpp"

namespace gapwright {
namespace {

// Samples drawn at once when passes are drawn ahead: a few hundred kilobytes.
constexpr std::size_t bulk_draws = std::size_t{1} << 15;

// Every draw ranks the candidates alike: the mean alone, or without a spread
// around a mean of zero a zero of either sign (a distance squares away the
// sign). Such a lane keeps no samples; its one sample is the mean.
bool one_ranking(const Gauss& g) {
  return draws_only_mean(g) || (g.std_dev == 0.0 && g.mean == 0.0);
}

}  // namespace

PassCount::PassCount(std::span<const Lane> lanes, const std::optional<Distribution>& distribution,
                     std::size_t target)
    : lanes_(lanes),
      distribution_(distribution),
      keeps_sample_(lanes.size()),
      records_pass_(lanes.size()),
      count_(lanes.size()),
      samples_(lanes.size()),
      passes_(lanes.size()) {
  const std::size_t n = lanes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Lane& lane = lanes[i];
    candidates_left_ += lane.candidates;
    if (lane.driven_by != Lane::none) {
      check(lane.driven_by < n && lanes[lane.driven_by].driven_by == Lane::none,
            "a lane driven by a lane that is driven itself");
      records_pass_[i] = records_pass_[lane.driven_by] = 1;
    }
    if (distribution) {
      check(lane.present_col < distribution->size(), "a lane without a distribution");
      const Gauss& g = (*distribution)[lane.present_col];
      cycle_.push_back(g);
      keeps_sample_[i] = !one_ranking(g);
    }
    keeps_any_ = keeps_any_ || keeps_sample_[i] || records_pass_[i];
  }
  // Room for about an even share of the target, so the lists rarely grow.
  const std::size_t share = target / std::max<std::size_t>(n, 1) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t expected = std::min(lanes[i].candidates, share);
    if (keeps_sample_[i]) samples_[i].reserve(expected);
    if (records_pass_[i]) passes_[i].reserve(expected);
  }
}

std::size_t PassCount::most_left() const {
  std::size_t most = 0;
  for (std::size_t i = 0; i < lanes_.size(); ++i)
    most = std::max(most, lanes_[i].candidates - count_[i]);
  return most;
}

std::uint64_t PassCount::ahead(std::uint64_t sure) const {
  if (!can_draw_ahead()) return 0;
  const std::uint64_t room = std::max<std::size_t>(bulk_draws / lanes_.size(), 1);
  const std::uint64_t n = std::min(sure, room);
  return n >= 2 ? n : 0;
}

inline void PassCount::take_one(std::size_t lane, double sample, std::size_t& added) {
  if (count_[lane] == lanes_[lane].candidates) return;
  ++count_[lane];
  if (keeps_sample_[lane]) samples_[lane].push_back(sample);
  if (records_pass_[lane]) passes_[lane].push_back(pass_);
  ++added;
}

bool PassCount::take_ahead(std::uint64_t n, RandomSource& rng) {
  const std::size_t width = lanes_.size();
  // Without a kept sample only the words the draws use matter.
  if (!keeps_any_) {
    skip_samples(static_cast<std::size_t>(n) * width, rng);
    return take_ahead_counts(n);
  }
  bulk_.resize(static_cast<std::size_t>(n) * width);
  sample_cycle(cycle_, rng, bulk_);
  for (std::uint64_t p = 0; p < n; ++p) {
    const double* samples = bulk_.data() + p * width;
    std::size_t added = 0;
    for (std::size_t i = 0; i < width; ++i) take_one(i, samples[i], added);
    removed_ += added;
    candidates_left_ -= added;
    ++pass_;
    if (added == 0) return false;
  }
  return true;
}

bool PassCount::take_ahead_counts(std::uint64_t n) {
  // Lane i gives a cell in each of the first `left` passes. The first pass
  // in which no lane has one left, if any comes, is the last taken.
  std::uint64_t most = 0;
  for (std::size_t i = 0; i < lanes_.size(); ++i)
    most = std::max<std::uint64_t>(most, lanes_[i].candidates - count_[i]);
  const std::uint64_t taken = std::min(n, most + 1);
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    const std::uint64_t gives = std::min<std::uint64_t>(taken, lanes_[i].candidates - count_[i]);
    count_[i] += gives;
    removed_ += gives;
    candidates_left_ -= gives;
  }
  pass_ += taken;
  return most >= n;
}

std::size_t PassCount::take(std::span<const std::size_t> lanes, std::span<const double> samples) {
  std::size_t added = 0;
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    const std::size_t lane = lanes[k];
    take_one(lane, keeps_sample_[lane] ? samples[k] : 0.0, added);
  }
  removed_ += added;
  candidates_left_ -= added;
  ++pass_;
  return added;
}

std::span<const double> PassCount::samples(std::size_t lane) const {
  if (!distribution_) return {};
  const Gauss& g = (*distribution_)[lanes_[lane].present_col];
  return one_ranking(g) ? std::span<const double>(&g.mean, 1)
                        : std::span<const double>(samples_[lane]);
}

namespace {

// Lanes with a steady value column go first, all in parallel; a lane that
// drives a moving one keeps its rows in choice order, with which the lanes it
// drives then run.
template <class Index>
void make_holes_by(CallData& data, const PassCount& count, Comparison how) {
  const Matrix& matrix = data.layout();
  const ColumnCopy& copy = data.columns();
  const std::span<const Lane> lanes = count.lanes();
  const std::size_t n = lanes.size();
  std::vector<unsigned char> leads(n);
  for (const Lane& lane : lanes)
    if (lane.driven_by != Lane::none) leads[lane.driven_by] = 1;
  std::vector<std::size_t> steady, moving;
  for (std::size_t i = 0; i < n; ++i)
    if (count.count(i) > 0) (lanes[i].driven_by == Lane::none ? steady : moving).push_back(i);
  const auto job_of = [&](std::size_t i) {
    ColumnJob<Index> job;
    job.present_col = lanes[i].present_col;
    job.value_col = lanes[i].value_col;
    job.present_cells = copy.column(lanes[i].present_col);
    job.value_cells = copy.column(lanes[i].value_col);
    job.count = count.count(i);
    job.samples = count.samples(i);
    job.passes = count.passes(i);
    return job;
  };
  // A worker's scratch is a few dozen bytes per row (sorted values, rows and
  // the buffers to sort them); together no more than about one more copy of
  // the data.
  const std::size_t width = job_width(matrix, matrix.cols() * sizeof(double) / 32);
  std::vector<ChoiceScratch<Index>> scratch(
      bounded_workers(std::max(steady.size(), moving.size()), width));
  ColumnHoles holes(matrix.rows(), matrix.cols());
  std::vector<std::vector<Index>> kept(n);
  for_each_bounded(steady.size(), width, [&](std::size_t k, std::size_t worker) {
    const std::size_t i = steady[k];
    std::vector<Index> rows = choose_rows(matrix, job_of(i), {}, how, leads[i], &scratch[worker]);
    holes.add<Index>(lanes[i].present_col, rows);
    if (leads[i]) kept[i] = std::move(rows);
  });
  for_each_bounded(moving.size(), width, [&](std::size_t k, std::size_t worker) {
    const std::size_t i = moving[k], j = lanes[i].driven_by;
    ColumnJob<Index> job = job_of(i);
    job.lost_rows = kept[j];
    job.lost_passes = count.passes(j);
    holes.add<Index>(lanes[i].present_col,
                     choose_rows(matrix, job, {}, how, false, &scratch[worker]));
  });
  data.write(holes);
}

}  // namespace

void make_holes(CallData& data, const PassCount& count, Comparison how) {
  // Rows as 32-bit numbers halve the choices' scratch where they fit.
  if (data.rows() < std::numeric_limits<std::uint32_t>::max()) {
    make_holes_by<std::uint32_t>(data, count, how);
  } else {
    make_holes_by<std::uint64_t>(data, count, how);
  }
}

}  // namespace gapwright
