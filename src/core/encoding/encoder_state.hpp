#pragma once
// The Encoder's value and its pickled form: little-endian fixed-width
// integers, no header, in the order presence, columns, encoders, decoders,
// strategy.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "encoding/encoding_info.hpp"

namespace seamkit {

struct Encoder {
  std::optional<EncodingInfo> info;  // absent until the first encode
  StringEncoding encoding = StringEncoding::Label;
};

// Why a state could not be written or read; the text is shown to the user.
struct StateError {
  std::string description;
};

// The exact number of bytes write_state produces.
std::size_t state_size(const Encoder& encoder);

// Write the state into `out`, which must be exactly state_size() bytes.
[[nodiscard]] std::expected<void, StateError> write_state(const Encoder& encoder,
                                                          std::span<unsigned char> out);

// Read a state; bytes after the last field are ignored. Never reserves much
// more than a mebibyte ahead of the bytes actually present.
[[nodiscard]] std::expected<Encoder, StateError> read_state(std::span<const unsigned char> bytes);

}  // namespace seamkit
