#pragma once
// Missing completely at random: an exact count of cells, drawn uniformly
// without replacement among the cells present before the call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "errors.hpp"
#include "generators/call_data.hpp"
#include "generators/cell_bits.hpp"
#include "matrix.hpp"
#include "random_source.hpp"

namespace gapwright {

struct Mcar {
  RandomSource rng;
};

// A missing rate above 1: more cells than the table holds.
struct RateAboveOne {
  double rate;
};
using McarError = std::variant<RateAboveOne, CannotRemoveMore>;
template <class T>
using McarResult = std::expected<T, McarError>;

// The cells a call removes: ceil(rate x rows x columns.size()) of the present
// cells of the listed columns (distinct, each below cols) of the row-major
// rows x cols cells, advancing the object's source. The listed columns form
// the table the call sees, in their order: the holes are those of the same
// call on a table of just those columns. A NaN or negative rate removes
// nothing; a rate above 1, or fewer present cells than the count, fails
// before anything is drawn.
[[nodiscard]] McarResult<CellBits> choose_holes(Mcar& mcar, std::span<const double> cells,
                                                std::size_t rows, std::size_t cols,
                                                std::span<const std::size_t> columns,
                                                double missing_rate);

// One call on the data, the holes written into its matrix (copying lent
// cells on the way).
[[nodiscard]] McarResult<CellBits> drop(Mcar& mcar, CallData& data, double missing_rate,
                                        std::span<const std::size_t> columns);

// The object's state as bytes, for copies and pickles: a version byte, the
// source's key and the words it has drawn, so a copy goes on where the
// original stands.
inline constexpr std::size_t mcar_state_size = 1 + 32 + 8;
std::array<std::uint8_t, mcar_state_size> write_mcar_state(const Mcar& mcar);
// Nothing for bytes that are no such state.
std::optional<Mcar> read_mcar_state(std::span<const std::uint8_t> bytes);

}  // namespace gapwright
