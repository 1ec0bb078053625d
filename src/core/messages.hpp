#pragma once
// The texts of the errors and warnings the core hands to a caller, in one
// place; the boundary shows them as they are. Internal failures keep their
// texts where they are checked: they describe a broken step, not the call.
#include <cstddef>
#include <string>
#include <string_view>

namespace gapwright::messages {

// A mode text that names none of the modes.
std::string unknown_mode(std::string_view given);
// Parameters the chosen mode does not use.
inline constexpr std::string_view mean_variance_unused =
    "Mean/variance passed without passing a mode that supports it!";
inline constexpr std::string_view block_size_unused =
    "Block size passed without passing a mode that supports it!";
inline constexpr std::string_view blob_count_unused =
    "Number of Blobs passed without passing a mode that supports it!";

// A missing rate above what the cap per column allows; it is lowered to max_rate.
std::string rate_too_high(double max_rate);

// A value mode given to the pattern passes; mode_text is the mode's debug text.
std::string not_a_pattern(std::string_view mode_text);
// Blobs that left fewer new holes than the cells asked for.
std::string blob_shortfall(std::size_t placed, std::size_t target);

// A size in bytes as people read it: "512 bytes", "1.5 KB", "24 GB" (powers
// of 1000, one decimal below 10 of a unit). A double: sizes that would not
// fit a machine word are still told.
std::string byte_size(double bytes);
// Allocations that could not be had (see OutOfMemory), by what they were for.
// The per-blob state of a blob pass, `bytes_per_blob` for each of `count` blobs.
std::string blob_state_needed(std::size_t count, std::size_t bytes_per_blob);
// The rows x cols cells of a copy of the data (or of some of its columns).
std::string cells_needed(std::size_t rows, std::size_t cols);
// Any other buffer the data sized.
std::string buffer_needed(double bytes);

// A pattern mode given to MAR; mode_name is GM, MAX, ... as mode_name() gives it.
std::string not_for_mar(std::string_view mode_name);

}  // namespace gapwright::messages
