#pragma once
// Error values, the internal-failure exception and the propagation macro.
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "mode.hpp"
#include "warnings.hpp"

namespace gapwright {

// What MAR's target columns could give: stuck calls of MAR carry it, so
// the user learns why the count could not be reached.
struct TargetShortfall {
  std::uint64_t targets = 0;    // target columns
  std::uint64_t present = 0;    // their present cells when the call began
  std::uint64_t requested = 0;  // cells the call owed
};
// A generation that ran out of passes before reaching its target count.
struct IterationLimit {
  std::uint64_t passes;
  std::optional<TargetShortfall> shortfall = std::nullopt;
};
// A value mode given to the pattern passes.
struct InvalidPattern {
  Mode mode;
};
// A generation that can remove no further cell although more are owed.
struct CannotRemoveMore {
  std::uint64_t requested;
  std::uint64_t removed;
};
// A pattern mode given to a class that only knows the value modes.
struct UnsupportedMode {
  std::string name;
};
using Errors = std::variant<IterationLimit, InvalidPattern, CannotRemoveMore, UnsupportedMode>;
template <class T>
using Result = std::expected<T, Errors>;

// Thrown, never returned: it must also stop pool tasks and reach the caller.
// An ordinary error is a value (Errors above); only a broken step throws.
struct InternalFailure {
  std::string message;
  std::source_location where;
};

// Throw an InternalFailure unless ok.
inline void check(bool ok, std::string_view message,
                  std::source_location where = std::source_location::current()) {
  if (!ok) [[unlikely]]
    throw InternalFailure{std::string(message), where};
}

// Throw an InternalFailure.
[[noreturn]] inline void throw_internal(std::string_view message,
                                        std::source_location where =
                                            std::source_location::current()) {
  throw InternalFailure{std::string(message), where};
}

}  // namespace gapwright

#define GW_CAT2(a, b) a##b
#define GW_CAT(a, b) GW_CAT2(a, b)
// Expands to several statements: never use it as the body of an unbraced if.
#define GW_TRY(lhs, expr) GW_TRY_IMPL(GW_CAT(gw_try_, __LINE__), lhs, expr)
#define GW_TRY_IMPL(tmp, lhs, expr)                          \
  auto tmp = (expr);                                         \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = *std::move(tmp)
// For expressions whose value is not needed.
#define GW_TRY_VOID(expr) GW_TRY_VOID_IMPL(GW_CAT(gw_try_, __LINE__), expr)
#define GW_TRY_VOID_IMPL(tmp, expr) \
  auto tmp = (expr);                \
  if (!tmp) return std::unexpected(std::move(tmp).error())
