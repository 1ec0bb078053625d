#pragma once
// The Encoder's value and its pickled form: little-endian fixed-width
// integers, no header, in the order presence, columns, encoders, decoders,
// strategy.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "encoding/encoding_info.hpp"

namespace seamkit {

struct Encoder {
  std::optional<EncodingInfo> info;  // absent until the first encode
  StringEncoding encoding = StringEncoding::Label;
};

// Why a state could not be read or written.
// The bytes end inside a field.
struct EndOfState {
  bool operator==(const EndOfState&) const = default;
};
// A text's length runs past the bytes that are left.
struct TextPastEnd {
  bool operator==(const TextPastEnd&) const = default;
};
// A count or column index that the machine word cannot hold.
struct BeyondMachineWord {
  std::uint64_t value = 0;
  bool operator==(const BeyondMachineWord&) const = default;
};
// A text that is not UTF-8: the first bad sequence starts at `index` and is
// `length` bytes long; length 0 when the text ends inside the sequence.
struct InvalidUtf8 {
  std::size_t index = 0;
  std::size_t length = 0;
  bool operator==(const InvalidUtf8&) const = default;
};
// A presence byte that is neither 0 nor 1.
struct InvalidPresence {
  std::uint8_t tag = 0;
  bool operator==(const InvalidPresence&) const = default;
};
// A string encoding that names none of the strategies.
struct InvalidEncoding {
  std::uint32_t index = 0;
  bool operator==(const InvalidEncoding&) const = default;
};
// Written: the state does not fill its buffer exactly.
struct SizeMismatch {
  bool operator==(const SizeMismatch&) const = default;
};
using StateError = std::variant<EndOfState, TextPastEnd, BeyondMachineWord, InvalidUtf8,
                                InvalidPresence, InvalidEncoding, SizeMismatch>;

// The exact number of bytes write_state produces.
std::size_t state_size(const Encoder& encoder);

// Write the state into `out`, which must be exactly state_size() bytes.
[[nodiscard]] std::expected<void, StateError> write_state(const Encoder& encoder,
                                                          std::span<unsigned char> out);

// Read a state; bytes after the last field are ignored. Never reserves much
// more than a mebibyte ahead of the bytes actually present.
[[nodiscard]] std::expected<Encoder, StateError> read_state(std::span<const unsigned char> bytes);

}  // namespace seamkit
