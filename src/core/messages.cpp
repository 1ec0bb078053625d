#include "messages.hpp"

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

std::string not_for_mar(std::string_view mode_name) {
  return "Mode " + std::string(mode_name) + " not supported for MAR yet.";
}

}  // namespace gapwright::messages
