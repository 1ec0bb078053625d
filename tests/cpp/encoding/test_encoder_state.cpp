/*
 * Tests the byte format of a saved Encoder through write_state and read_state, with round trips,
 * states built by hand and damaged ones. The hand-built states come from u64 and text, not from
 * the writer, so a mistake made alike in writer and reader still shows. Results are compared as
 * decoded values wherever map order could change the bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "encoding/encoder_state.hpp"

using namespace seamkit;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes write(const Encoder& e) {
  Bytes out(state_size(e));
  auto ok = write_state(e, out);
  EXPECT_TRUE(ok.has_value());
  return out;
}

// Why the bytes cannot be read; nullopt when they can.
std::optional<StateError> read_error(const Bytes& bytes) {
  auto r = read_state(bytes);
  if (r) return std::nullopt;
  return r.error();
}

// Low byte first: 258 becomes 2, 1 and six zeros.
void u64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// The length counts bytes, not characters: "a" takes 8 + 1 = 9 bytes, and a two-byte character
// takes 10.
void text(Bytes& b, std::string_view t) {
  u64(b, t.size());
  b.insert(b.end(), t.begin(), t.end());
}

// The state of one text column 1 holding b, a and nan, with the map entries
// in the order given.
Bytes worked_example() {
  Bytes b{1};
  u64(b, 1), u64(b, 1);  // columns [1]
  // One encoder map, for column 1, with 3 entries.
  u64(b, 1), u64(b, 1), u64(b, 3);
  text(b, "a"), b.push_back(1), u64(b, 0);
  text(b, "b"), b.push_back(1), u64(b, 1);
  // Tag 0 means the text has no code, so no number follows it, unlike the tag 1 entries above.
  text(b, "nan"), b.push_back(0);
  // One decoder map, for column 1, with 2 entries: nan has no code and so no way back.
  u64(b, 1), u64(b, 1), u64(b, 2);
  u64(b, 0), text(b, "a");
  u64(b, 1), text(b, "b");
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}

EncodingInfo example_info() {
  EncodingInfo info;
  info.columns = {1};
  info.encoders[1] = EncoderMap{{"a", 0}, {"b", 1}, {"nan", std::nullopt}};
  info.decoders[1] = DecoderMap{{0, "a"}, {1, "b"}};
  return info;
}

bool same(const Encoder& a, const Encoder& b) {
  if (a.info.has_value() != b.info.has_value() || a.encoding != b.encoding) return false;
  // Both are empty here, as the presence check above has passed; the maps below may then be
  // dereferenced.
  if (!a.info) return true;
  return a.info->columns == b.info->columns && a.info->encoders == b.info->encoders &&
         a.info->decoders == b.info->decoders;
}

}  // namespace

TEST(EncoderState, FreshStateIsFiveZeroBytes) {
  // One presence byte of 0, then the encoding in four bytes.
  EXPECT_EQ(write(Encoder{}), (Bytes{0, 0, 0, 0, 0}));
  auto back = read_state(Bytes{0, 0, 0, 0, 0});
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->info.has_value());
}

TEST(EncoderState, WorkedExampleReadsAndWritesTheSameLength) {
  Bytes expected = worked_example();
  // 1 for presence, 16 for the columns, 24 + 48 for the encoder map, 24 + 34 for the decoder map
  // and 4 for the encoding make 151.
  ASSERT_EQ(expected.size(), 151u);
  Encoder e{example_info()};
  Bytes written = write(e);
  EXPECT_EQ(written.size(), 151u);
  // The maps iterate in a per-process order; compare through the reader.
  auto from_written = read_state(written);
  auto from_expected = read_state(expected);
  ASSERT_TRUE(from_written && from_expected);
  EXPECT_TRUE(same(*from_written, e));
  EXPECT_TRUE(same(*from_expected, e));
  // Extra bytes after the last field are ignored.
  expected.insert(expected.end(), {9, 9, 9});
  auto padded = read_state(expected);
  ASSERT_TRUE(padded.has_value());
  EXPECT_TRUE(same(*padded, e));
}

TEST(EncoderState, RoundTripKeepsEmptyAndOddContent) {
  EncodingInfo info;
  info.columns = {0, 5};
  info.encoders[0] = {};
  info.decoders[0] = {};
  // The empty text is a key of its own with code 0, and the largest 64-bit code below must survive
  // too, though no encoder entry gives it.
  info.encoders[5] = EncoderMap{{"", 0}, {"\xc3\xa9", 1}, {"<NA>", std::nullopt}};
  info.decoders[5] = DecoderMap{{0, ""}, {1, "\xc3\xa9"}, {~std::uint64_t{0}, "max"}};
  Encoder e{info};
  auto back = read_state(write(e));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(same(*back, e));
  Encoder empty_info{EncodingInfo{}};
  // A record with nothing in it stays distinct from no record: presence 1, three zero counts of 8
  // bytes and the encoding, 29 bytes in all.
  EXPECT_EQ(write(empty_info), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(EncoderState, RepeatedKeysKeepTheLastValue) {
  Bytes b{1};
  u64(b, 0);
  // One map for column 2 with two entries for "a": first code 4, then no code, which has to win.
  // The column list above is empty, and the state is still expected to read.
  u64(b, 1), u64(b, 2), u64(b, 2);
  text(b, "a"), b.push_back(1), u64(b, 4);
  text(b, "a"), b.push_back(0);
  u64(b, 1), u64(b, 2), u64(b, 1), u64(b, 3), text(b, "x");
  b.insert(b.end(), {0, 0, 0, 0});
  auto e = read_state(b);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->info->encoders.at(2).at("a"), std::nullopt);
  EXPECT_EQ(e->info->decoders.at(2).at(3), "x");
}

TEST(EncoderState, Faults) {
  struct Case {
    Bytes bytes;
    StateError fault;
  };
  // Everything around the text is well formed, so a fault can only come from the text itself.
  auto with_text = [](std::string_view t) {
    Bytes b{1};
    u64(b, 0), u64(b, 1), u64(b, 0), u64(b, 1);
    text(b, t);
    b.push_back(0);
    u64(b, 0);
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
  };
  Bytes truncated_text{1};
  u64(truncated_text, 0), u64(truncated_text, 1), u64(truncated_text, 0), u64(truncated_text, 1);
  // Claims 10 bytes where only 2 follow.
  u64(truncated_text, 10);
  truncated_text.insert(truncated_text.end(), {'a', 'b'});
  Bytes bad_code_tag{1};
  u64(bad_code_tag, 0), u64(bad_code_tag, 1), u64(bad_code_tag, 0), u64(bad_code_tag, 1);
  text(bad_code_tag, "a");
  bad_code_tag.push_back(7);
  // Faults show in reading order, so a lone 2 is a bad presence byte, not an early end. A 1 in the
  // fourth encoding byte reads as 2^24 = 16777216. For UTF-8 faults, index counts the good bytes
  // before the fault and length the bytes of the broken sequence, with 0 when the text ends inside
  // it: "a\xc3" gives 1 and 0.
  const std::vector<Case> cases = {
      {{}, EndOfState{}},
      {{2}, InvalidPresence{2}},
      {{255}, InvalidPresence{255}},
      {{0, 1, 0, 0, 0}, InvalidEncoding{1}},
      {{0, 0, 0, 0, 1}, InvalidEncoding{16777216}},
      {{0, 0, 0, 0}, EndOfState{}},
      {{1, 1, 0, 0}, EndOfState{}},
      {truncated_text, TextPastEnd{}},
      {bad_code_tag, InvalidPresence{7}},
      {with_text("ab\xff"), InvalidUtf8{.index = 2, .length = 1}},
      {with_text("a\xc3"), InvalidUtf8{.index = 1, .length = 0}},
      {with_text("\xe2\x82x"), InvalidUtf8{.index = 0, .length = 2}},
      {with_text("\xed\xa0\x80"), InvalidUtf8{.index = 0, .length = 1}},
      {with_text("\xf0\x9f\x98x"), InvalidUtf8{.index = 0, .length = 3}},
      {with_text("\xc0\x80"), InvalidUtf8{.index = 0, .length = 1}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(read_error(cases[i].bytes), cases[i].fault) << "case " << i;
  // The counterpart to the cases above: a complete four-byte character must pass.
  EXPECT_EQ(read_error(with_text("ok \xf0\x9f\x98\x80")), std::nullopt);
}

TEST(EncoderState, CorruptCountsFailWithoutHugeReservations) {
  // A claimed count of 2^62 entries must run out of bytes, not of memory.
  for (int field = 0; field < 3; ++field) {
    Bytes b{1};
    // The huge count moves with field: the number of columns, then of encoder maps, then of
    // entries in the first map. The counts before it are small and valid, so the reader gets as
    // far as the huge one.
    u64(b, field == 0 ? (std::uint64_t{1} << 62) : 0);
    if (field > 0) u64(b, field == 1 ? (std::uint64_t{1} << 62) : 1);
    if (field == 2) u64(b, 0), u64(b, std::uint64_t{1} << 62);
    EXPECT_EQ(read_error(b), StateError{EndOfState{}});
  }
}

TEST(EncoderState, RandomCorruptionNeverCrashes) {
  const Bytes valid = worked_example();
  // A fixed seed repeats the same 20000 inputs on each run.
  std::mt19937_64 rng(12345);
  int failures = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes b = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) b[rng() % b.size()] = static_cast<unsigned char>(rng());
    // Cuts to any length from 0 to the full 151. This has to follow the edits, since taking a
    // remainder by the size of an empty vector would be undefined.
    b.resize(rng() % (b.size() + 1));
    auto r = read_state(b);
    if (!r) {
      ++failures;
      // A read never reports the writer's fault.
      EXPECT_FALSE(std::holds_alternative<SizeMismatch>(r.error()));
    }
  }
  // Some damaged states may still read, for instance with one letter changed, but if none failed
  // the loop would have tested nothing.
  EXPECT_GT(failures, 0);
}
