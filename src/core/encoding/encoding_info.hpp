#pragma once
// How the text columns of one input were turned into numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "encoding/keyed_hash.hpp"

namespace seamkit {

using EncoderMap = std::unordered_map<std::string, std::optional<std::uint64_t>, KeyedHash,
                                      std::equal_to<>>;
using DecoderMap = std::unordered_map<std::uint64_t, std::string, KeyedHash>;

struct EncodingInfo {
  std::vector<std::size_t> columns;  // text columns, ascending
  std::unordered_map<std::size_t, EncoderMap, KeyedHash> encoders;
  std::unordered_map<std::size_t, DecoderMap, KeyedHash> decoders;
};

// The only string-encoding strategy.
enum class StringEncoding { Label };

}  // namespace seamkit
