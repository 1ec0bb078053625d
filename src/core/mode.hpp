#pragma once
// Generation modes: how a generator picks the cells it removes.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "warnings.hpp"

namespace gapwright {

namespace mode {
struct GM {
  double mean = 0.5;
  double var = 0.0;
};
struct MAX {};
struct MIN {};
struct BLOCK {
  double max_width = 0.5;
  double max_height = 0.5;
};
struct BLOB {
  std::size_t count = 3;
};
// A mode text that names none of the modes.
struct Error {
  std::string given;
};
}  // namespace mode

using Mode = std::variant<mode::GM, mode::MAX, mode::MIN, mode::BLOCK, mode::BLOB>;

struct ModeParams {
  std::optional<double> mean;
  std::optional<double> variance;
  std::optional<std::pair<double, double>> block_size;
  std::optional<std::size_t> n_blobs;
};

// Match the mode text case-insensitively (full Unicode lower-casing) and warn
// about parameters the mode does not use.
[[nodiscard]] std::expected<Mode, mode::Error> make_mode(std::string_view text,
                                                         const ModeParams& params,
                                                         const Warn& warn);

// GM, MAX, MIN, BLOCK or BLOB.
std::string_view mode_name(const Mode& mode);
// GM { mean: 0.5, var: 0.0 }, MAX, BLOCK { max_width: 0.5, max_height: 0.5 }, BLOB(3).
std::string debug_text(const Mode& mode);

inline bool is_pattern(const Mode& mode) {
  return std::holds_alternative<mode::BLOCK>(mode) || std::holds_alternative<mode::BLOB>(mode);
}

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace gapwright
