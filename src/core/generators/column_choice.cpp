// Which of the two ways a job's choices take: the selection while the order
// of the candidates stays as it is, the walk once it changes.
#include "generators/column_choice.hpp"

#include <bit>
#include <cstdint>

#include "errors.hpp"
#include "generators/column_select.hpp"
#include "generators/column_walk.hpp"

namespace gapwright {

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
  if (steady) return choice::select_steady(matrix, job, fixed, how, ordered, *scratch);
  if (how == Comparison::GM && job.samples.size() < job.count) {
    // The one sample again for every choice, for a driver that loses cells.
    const std::vector<double> each(job.count, job.samples[0]);
    ColumnJob<Index> spelled = job;
    spelled.samples = each;
    return choice::walk_choices(matrix, spelled, fixed, how, *scratch);
  }
  return choice::walk_choices(matrix, job, fixed, how, *scratch);
}

template std::vector<std::uint32_t> choose_rows(const Matrix&, const ColumnJob<std::uint32_t>&,
                                                std::span<const std::size_t>, Comparison, bool,
                                                ChoiceScratch<std::uint32_t>*);
template std::vector<std::uint64_t> choose_rows(const Matrix&, const ColumnJob<std::uint64_t>&,
                                                std::span<const std::size_t>, Comparison, bool,
                                                ChoiceScratch<std::uint64_t>*);

}  // namespace gapwright
