/*
 * Builds the message texts that depend on values, by plain concatenation. The three messages about
 * memory share one ending and take their size from byte_size, which works in doubles; the callers
 * therefore convert each factor before multiplying, so that a product too large for an integer is
 * still reported at its true magnitude.
 */
#include "messages.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "float_text.hpp"

namespace gapwright::messages {

std::string unknown_mode(std::string_view given) {
  return "Unknown mode parameter: " + std::string(given) +
         " (Alloed: [\"GM\", \"MAX\", \"MIN\", \"BLOCK\", \"BLOB\"])";
}

std::string rate_too_high(double max_rate) {
  return "Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: " +
         plain_float_text(max_rate);
}

std::string not_a_pattern(std::string_view mode_text) {
  return "Not a valid pattern! " + std::string(mode_text);
}

std::string blob_shortfall(std::size_t placed, std::size_t target) {
  return "Blobs placed " + std::to_string(placed) + " of the " + std::to_string(target) +
         " cells requested: blobs overlapped or reached cells that were already missing";
}

std::string byte_size(double bytes) {
  static constexpr const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  // Stops at the last unit, so anything larger is shown as a bigger number of YB.
  std::size_t unit = 0;
  // Up a unit while the number would round to 1000 or more.
  while (unit + 1 < std::size(units) && bytes >= 999.5) {
    // The limit is 999.5 and not 1000 because 999.5 bytes would otherwise print as "1000 bytes";
    // it becomes 0.9995 KB and prints as "1 KB".
    bytes /= 1000;
    ++unit;
  }
  // Rounding to tenths first decides the form: 1500 bytes give 15 tenths and "1.5 KB", 2000 give
  // 20 and "2 KB", and 9960 give 100, which is no longer below 10 units, and "10 KB".
  const double tenths = std::round(bytes * 10);
  char text[32];
  if (unit > 0 && tenths < 100 && std::fmod(tenths, 10) != 0)
    std::snprintf(text, sizeof text, "%.1f %s", tenths / 10, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.0f %s", std::round(bytes), units[unit]);
  return text;
}

namespace {
constexpr std::string_view beyond_memory = ", more memory than could be allocated";
}  // namespace

std::string blob_state_needed(std::size_t count, std::size_t bytes_per_blob) {
  return std::to_string(count) + " blobs need " +
         byte_size(static_cast<double>(count) * static_cast<double>(bytes_per_blob)) +
         " of blob state" + std::string(beyond_memory) + "; lower n_blobs";
}

std::string cells_needed(std::size_t rows, std::size_t cols) {
  const double cells = static_cast<double>(rows) * static_cast<double>(cols);
  return "a copy of the data's " + std::to_string(rows) + " x " + std::to_string(cols) +
         " cells needs " + byte_size(cells * sizeof(double)) + std::string(beyond_memory);
}

std::string buffer_needed(double bytes) {
  return "a working buffer for the data needs " + byte_size(bytes) + std::string(beyond_memory);
}

std::string not_for_mar(std::string_view mode_name) {
  return "Mode " + std::string(mode_name) + " not supported for MAR yet.";
}

}  // namespace gapwright::messages
