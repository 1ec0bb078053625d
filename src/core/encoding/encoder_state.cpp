/*
 * Turns an Encoder into a flat byte string and back. The caller sizes a buffer with state_size,
 * write_state fills it through a bounds-checked cursor, and read_state walks the same fields in
 * the same order with a second cursor. The form has no tags or field names, so the three functions
 * must change together. Reading treats its input as possibly corrupt: lengths, presence bytes and
 * UTF-8 are checked, and the first failure is returned as a StateError.
 */
#include "encoding/encoder_state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors.hpp"

namespace seamkit {
namespace {

constexpr std::size_t u8_size = 1;
constexpr std::size_t u32_size = 4;
constexpr std::size_t u64_size = 8;

// A text is stored as its 64-bit byte length followed by its bytes, with no terminator.
std::size_t text_size(std::string_view text) { return u64_size + text.size(); }

// --- writing ----------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::span<unsigned char> out) : out_(out) {}

  void u8(std::uint8_t v) { put(&v, 1); }
  void u32(std::uint32_t v) { little_endian(v); }
  void u64(std::uint64_t v) { little_endian(v); }
  void text(std::string_view t) {
    u64(t.size());
    put(t.data(), t.size());
  }
  bool overflowed() const { return overflowed_; }
  std::size_t written() const { return at_; }

 private:
  template <class T>
  void little_endian(T v) {
    unsigned char raw[sizeof(T)];
    // Shifting rather than copying the integer gives the same bytes on every host: 0x0102 as a u32
    // becomes 02 01 00 00.
    for (std::size_t i = 0; i < sizeof(T); ++i) raw[i] = static_cast<unsigned char>(v >> (8 * i));
    put(raw, sizeof(T));
  }
  void put(const void* p, std::size_t n) {
    // at_ never exceeds the buffer size, so the subtraction cannot wrap. The flag is sticky: once
    // one field does not fit, later and smaller ones are dropped too, and callers need to ask only
    // once at the end.
    if (overflowed_ || n > out_.size() - at_) {
      overflowed_ = true;
      return;
    }
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(out_.data() + at_, p, n);
    at_ += n;
  }
  std::span<unsigned char> out_;
  std::size_t at_ = 0;
  bool overflowed_ = false;
};

// --- reading ----------------------------------------------------------------

constexpr std::size_t reserve_budget = std::size_t{1} << 20;  // bytes reserved ahead, at most

// Capacity worth reserving for `count` claimed elements of `element` bytes,
// each taking at least `smallest` bytes of the `left` still unread: a corrupt
// count must not allocate before the bytes run out.
std::size_t capped(std::uint64_t count, std::size_t element, std::size_t smallest,
                   std::size_t left) {
  // For a claimed count of 2^40 column indexes (8 bytes each) with 80 bytes left, the three limits
  // are 2^40, 131072 and 10, so 10 are reserved. This is only a hint: the reading loops still run
  // to the full count and stop at the first missing byte.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>({count, reserve_budget / element, left / smallest}));
}

// Taking the variant by value lets callers pass a plain alternative such as EndOfState, and the
// result converts to an expected of whatever value type they return.
std::unexpected<StateError> failure(StateError error) { return std::unexpected(error); }

// The first invalid UTF-8 sequence; nullopt when the bytes are valid.
std::optional<InvalidUtf8> utf8_fault(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char first = b[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    // A continuation byte in first place, or a lead byte that no valid sequence starts with (C0,
    // C1, F5 to FF).
    if (width == 0) return InvalidUtf8{i, 1};
    if (i + 1 >= n) return InvalidUtf8{i, 0};
    const unsigned char second = b[i + 1];
    // The second byte is constrained further to exclude overlong forms,
    // surrogates and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (first == 0xE0) low = 0xA0;
    else if (first == 0xED) high = 0x9F;
    else if (first == 0xF0) low = 0x90;
    else if (first == 0xF4) high = 0x8F;
    // E0 80 is refused here, since after E0 the second byte must be at least A0. Only the lead
    // byte counts as bad then, hence length 1.
    if (second < low || second > high) return InvalidUtf8{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return InvalidUtf8{i, 0};
      // The k bytes before this one were a valid start: E2 82 41 gives length 2.
      if (!continuation(b[i + k])) return InvalidUtf8{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::expected<std::uint8_t, StateError> u8() {
    if (left() < u8_size) return eof();
    return bytes_[at_++];
  }
  std::expected<std::uint32_t, StateError> u32() { return little_endian<std::uint32_t>(); }
  std::expected<std::uint64_t, StateError> u64() { return little_endian<std::uint64_t>(); }

  // A count or column index, which must fit the machine word.
  std::expected<std::size_t, StateError> index() {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
      if (*v > SIZE_MAX)
        return failure(BeyondMachineWord{*v});
    }
    return static_cast<std::size_t>(*v);
  }

  std::expected<std::string, StateError> text() {
    auto length = u64();
    if (!length) return std::unexpected(length.error());
    // Comparing with what is left, instead of adding the length to at_, cannot overflow, and it
    // makes the cast to size_t below lossless.
    if (*length > left()) return failure(TextPastEnd{});
    std::string_view raw(reinterpret_cast<const char*>(bytes_.data() + at_),
                         static_cast<std::size_t>(*length));
    at_ += raw.size();
    if (auto fault = utf8_fault(raw)) return failure(*fault);
    return std::string(raw);
  }

  // Each read checks this before it advances at_, so the subtraction cannot wrap.
  std::size_t left() const { return bytes_.size() - at_; }

  // A presence byte: 0 absent, 1 present.
  std::expected<bool, StateError> presence() {
    auto tag = u8();
    if (!tag) return std::unexpected(tag.error());
    if (*tag > 1) return failure(InvalidPresence{*tag});
    return *tag == 1;
  }

 private:
  static std::unexpected<StateError> eof() { return failure(EndOfState{}); }
  template <class T>
  std::expected<T, StateError> little_endian() {
    if (left() < sizeof(T)) return eof();
    T v = 0;
    // The cast comes before the shift so that the high bytes are shifted in the wide unsigned type
    // and not in int.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(bytes_[at_ + i]) << (8 * i);
    at_ += sizeof(T);
    return v;
  }
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};


// Rough bytes per map entry (node, key, value, bucket), for the reserve cap.
template <class Map>
constexpr std::size_t entry_bytes = sizeof(typename Map::value_type) + 4 * sizeof(void*);

std::expected<EncoderMap, StateError> read_encoder_map(Reader& in) {
  GW_TRY(std::size_t count, in.index());
  EncoderMap map;
  // An entry is at least a text length and a presence byte.
  map.reserve(capped(count, entry_bytes<EncoderMap>, u64_size + u8_size, in.left()));
  for (std::size_t i = 0; i < count; ++i) {
    GW_TRY(std::string text, in.text());
    GW_TRY(bool has_code, in.presence());
    std::optional<std::uint64_t> code;
    if (has_code) {
      // The braces are required because GW_TRY expands to several statements. Without a code the
      // optional stays empty, which is how label encoding records a marker text.
      GW_TRY(code, in.u64());
    }
    map.insert_or_assign(std::move(text), code);  // a repeated key keeps the last value
  }
  return map;
}

std::expected<DecoderMap, StateError> read_decoder_map(Reader& in) {
  GW_TRY(std::size_t count, in.index());
  DecoderMap map;
  // An entry is at least a code and a text length.
  map.reserve(capped(count, entry_bytes<DecoderMap>, 2 * u64_size, in.left()));
  for (std::size_t i = 0; i < count; ++i) {
    GW_TRY(std::uint64_t code, in.u64());
    GW_TRY(std::string text, in.text());
    map.insert_or_assign(code, std::move(text));
  }
  return map;
}

// Reads a map from column index to inner map. Encoders and decoders share this outer layout, and
// read_inner consumes exactly one inner map, leaving the cursor at the next column.
template <class Inner, class ReadInner>
std::expected<std::unordered_map<std::size_t, Inner, KeyedHash>, StateError> read_column_maps(
    Reader& in, ReadInner read_inner) {
  using Outer = std::unordered_map<std::size_t, Inner, KeyedHash>;
  GW_TRY(std::size_t count, in.index());
  Outer maps;
  // A column is at least its index and its count of entries.
  maps.reserve(capped(count, entry_bytes<Outer>, 2 * u64_size, in.left()));
  for (std::size_t i = 0; i < count; ++i) {
    GW_TRY(std::size_t column, in.index());
    GW_TRY(Inner inner, read_inner(in));
    maps.insert_or_assign(column, std::move(inner));
  }
  return maps;
}

}  // namespace

// Adds up the fields that write_state emits, branch for branch; a difference makes write_state
// fail with SizeMismatch. Without info the state is 1 + 4 = 5 bytes, with empty info 1 + 3 * 8 + 4
// = 29.
std::size_t state_size(const Encoder& encoder) {
  std::size_t size = u8_size;
  if (const auto& info = encoder.info) {
    size += u64_size + u64_size * info->columns.size();
    size += u64_size;
    for (const auto& [column, map] : info->encoders) {
      size += 2 * u64_size;
      // The text "ab" takes 8 + 2 + 1 + 8 = 19 bytes with a code and 11 without.
      for (const auto& [text, code] : map) size += text_size(text) + u8_size + (code ? u64_size : 0);
    }
    size += u64_size;
    for (const auto& [column, map] : info->decoders) {
      size += 2 * u64_size;
      for (const auto& [code, text] : map) size += u64_size + text_size(text);
    }
  }
  return size + u32_size;
}

// Map entries go out in iteration order, which depends on the per-process hash keys, so equal
// encoders may give different bytes in different processes. Reading inserts by key and does not
// depend on that order.
std::expected<void, StateError> write_state(const Encoder& encoder, std::span<unsigned char> out) {
  Writer w(out);
  w.u8(encoder.info ? 1 : 0);
  if (const auto& info = encoder.info) {
    w.u64(info->columns.size());
    for (std::size_t c : info->columns) w.u64(c);
    w.u64(info->encoders.size());
    for (const auto& [column, map] : info->encoders) {
      w.u64(column);
      w.u64(map.size());
      for (const auto& [text, code] : map) {
        w.text(text);
        w.u8(code ? 1 : 0);
        if (code) w.u64(*code);
      }
    }
    w.u64(info->decoders.size());
    for (const auto& [column, map] : info->decoders) {
      w.u64(column);
      w.u64(map.size());
      for (const auto& [code, text] : map) {
        w.u64(code);
        w.text(text);
      }
    }
  }
  // The stored number is spelled out instead of cast from the enum, and read_state accepts only
  // this 0.
  switch (encoder.encoding) {
    case StringEncoding::Label:
      w.u32(0);
      break;
  }
  // A short buffer sets the overflow flag and a long one leaves bytes unwritten; both are errors.
  // The buffer may be partly filled by then.
  if (w.overflowed() || w.written() != out.size())
    return failure(SizeMismatch{});
  return {};
}

std::expected<Encoder, StateError> read_state(std::span<const unsigned char> bytes) {
  Reader in(bytes);
  Encoder encoder;
  GW_TRY(bool present, in.presence());
  if (present) {
    EncodingInfo info;
    GW_TRY(std::size_t count, in.index());
    info.columns.reserve(capped(count, sizeof(std::size_t), u64_size, in.left()));
    for (std::size_t i = 0; i < count; ++i) {
      GW_TRY(std::size_t column, in.index());
      info.columns.push_back(column);
    }
    // Encoders come before decoders as in write_state; nothing in the bytes tells the two apart.
    GW_TRY(info.encoders, read_column_maps<EncoderMap>(in, read_encoder_map));
    GW_TRY(info.decoders, read_column_maps<DecoderMap>(in, read_decoder_map));
    encoder.info = std::move(info);
  }
  GW_TRY(std::uint32_t member, in.u32());
  if (member != 0)
    return failure(InvalidEncoding{member});
  encoder.encoding = StringEncoding::Label;
  return encoder;
}

}  // namespace seamkit
