#pragma once
// The passes of the value modes (GM, MAX, MIN), shared by MAR and MNAR.
//
// In every pass each lane that takes part and still has a candidate gives up
// its best one. A lane is a column (MNAR) or a target column ranked by its
// driver (MAR). Which passes a lane takes part in, and the GM sample of each
// of its choices, depend only on how many candidates it has, not on which
// they are. So a call runs in two phases: first the passes are counted, with
// all their draws, many passes drawn at once while every lane is sure to take
// part; then each lane's rows are chosen for all its choices at once
// (column_choice.hpp), lanes in parallel, and written as holes. The class
// brings its lanes and its own pass loop (which lanes a pass takes, how a
// call that cannot go on ends).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "errors.hpp"
#include "generators/call_data.hpp"
#include "generators/comparison.hpp"
#include "generators/distributions.hpp"
#include "matrix.hpp"
#include "random_source.hpp"

namespace gapwright {

struct Lane {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t present_col = 0;  // loses the cells; a candidate holds a value here
  std::size_t value_col = 0;    // ranks the candidates (MNAR: present_col)
  std::size_t candidates = 0;   // the most cells the lane can give up
  // The lane whose present column is this lane's value column, when that
  // column loses cells during the call (a MAR target driven by another
  // target); none otherwise. Such a driving lane is not driven that way itself.
  std::size_t driven_by = none;
};

// The counting phase: how many cells every lane gives up, the sample of each
// of those choices (GM) and, where a moving driver is involved, the pass of
// each.
class PassCount {
 public:
  // distribution: GM's, one Gauss per matrix column; none for MAX and MIN.
  // target: the cells the call owes, to size the lists.
  PassCount(std::span<const Lane> lanes, const std::optional<Distribution>& distribution,
            std::size_t target);

  std::span<const Lane> lanes() const { return lanes_; }
  // Choices made so far, all lanes together.
  std::size_t removed() const { return removed_; }
  // Candidates not chosen yet, all lanes together.
  std::size_t candidates_left() const { return candidates_left_; }
  // The most candidates one lane has left.
  std::size_t most_left() const;
  // Passes so far, those that chose nothing included.
  std::uint64_t passes() const { return pass_; }

  // Whether passes can be drawn ahead at all: GM, with lanes.
  bool can_draw_ahead() const { return !cycle_.empty(); }
  // How many passes to draw ahead when `sure` more passes will each have
  // every lane take part: no more than one bulk draw holds, and 0 (go pass
  // by pass) when that is fewer than two or nothing can be drawn ahead.
  std::uint64_t ahead(std::uint64_t sure) const;
  // `n` passes over every lane in order, all their samples drawn at once
  // (exactly the draws of n passes drawn one by one). Stops after a pass that
  // chose nothing and returns false.
  [[nodiscard]] bool take_ahead(std::uint64_t n, RandomSource& rng);
  // One pass over the listed lanes in order, with samples[k] the sample of
  // lanes[k] (not read without GM). Returns the cells it chose.
  std::size_t take(std::span<const std::size_t> lanes, std::span<const double> samples);

  std::size_t count(std::size_t lane) const { return count_[lane]; }
  // The samples of the lane's choices in order; a single one when every draw
  // of its Gauss ranks the candidates alike (the mean, or zeros of either
  // sign); empty without GM.
  std::span<const double> samples(std::size_t lane) const;
  // The pass of each of the lane's choices, for lanes with a moving driver
  // and the lanes that drive them; empty for the others.
  std::span<const std::uint64_t> passes(std::size_t lane) const { return passes_[lane]; }

 private:
  void take_one(std::size_t lane, double sample, std::size_t& added);
  // take_ahead when no lane keeps a sample or a pass: the counts alone.
  bool take_ahead_counts(std::uint64_t n);

  std::span<const Lane> lanes_;
  const std::optional<Distribution>& distribution_;
  std::vector<Gauss> cycle_;  // every lane's Gauss in lane order (GM with lanes only)
  std::vector<unsigned char> keeps_sample_, records_pass_;  // per lane
  bool keeps_any_ = false;  // some lane keeps its samples or passes
  std::vector<std::size_t> count_;
  std::vector<std::vector<double>> samples_;
  std::vector<std::vector<std::uint64_t>> passes_;
  std::vector<double> bulk_;
  std::size_t removed_ = 0;
  std::size_t candidates_left_ = 0;
  std::uint64_t pass_ = 0;
};

// Choose every lane's rows for its counted choices and write them as holes
// into the call's result, lanes in parallel. Lanes read their columns from
// the call's copy of every column, which holds the values the call started
// with (with cells that may not be chosen already NaN); a lane driven by a
// moving driver sees that driver's removals pass by pass.
void make_holes(CallData& data, const PassCount& count, Comparison how);

// Both phases: count with `count_passes(PassCount&)`, the class's pass loop,
// then make the holes. A loop that fails still leaves the holes of the
// passes it made, as a pass-by-pass run would; its outcome is returned.
template <class CountPasses>
Result<void> run_value_passes(CallData& data, std::span<const Lane> lanes, Comparison how,
                              const std::optional<Distribution>& distribution,
                              std::size_t target, CountPasses&& count_passes) {
  PassCount count(lanes, distribution, target);
  const Result<void> outcome = count_passes(count);
  make_holes(data, count, how);
  return outcome;
}

}  // namespace gapwright
