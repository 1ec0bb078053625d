#pragma once
// Label encoding of text columns: dense codes in byte order, markers as NaN.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding_info.hpp"

namespace seamkit {

// The texts a missing value turns into on the way in: a NaN number written
// as text, Python's text of a float NaN and pandas' missing marker.
bool is_marker(std::string_view text);

struct LabelCodes {
  std::vector<double> codes;  // one per input text, in input order; NaN for markers
  EncoderMap encoder;
};

// Give every distinct non-marker text its rank in byte order (0, 1, ...);
// codes[i] is the code of entries[i]. Entries may repeat a text; they then
// get the same code.
LabelCodes label_encode_entries(std::span<const std::string_view> entries);

// The decoder map of an encoder map: every code back to its text.
DecoderMap invert(const EncoderMap& encoder);

}  // namespace seamkit
