/*
 * Pins the codes and maps of text columns on small cases written out by hand, then checks on
 * larger inputs that neither row order nor thread count changes them. encode runs the label
 * encoder alone, while entry_column wraps texts for encode_entry_columns, which also fills a
 * matrix column and returns the decoders. Both helpers give every row its own entry, so repeated
 * texts arrive as repeated entries. The last test covers matrix shapes at the limits of counting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/global_control.h>

#include "encoding/column_store.hpp"
#include "encoding/label_encode.hpp"
#include "errors.hpp"
#include "reference/label_encode.hpp"

using namespace seamkit;

namespace {

// EXPECT_EQ on vectors would fail at any NaN, since NaN never equals itself. The replacement must
// be a value no label gets; -1 serves because codes start at 0.
std::vector<double> nan_as(std::vector<double> v, double stand_in) {
  for (double& x : v)
    if (std::isnan(x)) x = stand_in;
  return v;
}

// Every text its own entry.
std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}
LabelCodes encode(const std::vector<std::string>& texts) {
  return label_encode_entries(views(texts));
}
// A text column whose every row is an entry of its own.
EntryColumn entry_column(std::size_t column, const std::vector<std::string>& texts) {
  // The entries are views into texts, so the caller's strings must live as long as the column. The
  // rows are 0, 1, 2 and so on, each naming the entry at its own position.
  EntryColumn out{column, views(texts), EntryRows(texts.size())};
  std::iota(out.rows.begin(), out.rows.end(), std::size_t{0});
  return out;
}

struct Case {
  std::vector<std::string> texts;
  std::vector<double> codes;  // -1 stands for NaN
  // A marker is listed with nullopt: it has a place in the map but uses up no code.
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> encoder;
};

}  // namespace

TEST(LabelEncode, CodesAndMaps) {
  // The distinct texts that are not markers are numbered from 0 in byte order: "b", "a", "b", "c"
  // has a = 0, b = 1, c = 2 and so gives 1, 0, 1, 2.
  const std::vector<Case> cases = {
      {{"b", "a", "b", "c"}, {1, 0, 1, 2}, {{"a", 0}, {"b", 1}, {"c", 2}}},
      {{"x", "nan", "NaN", "<NA>", "x"},
       {0, -1, -1, -1, 0},
       {{"x", 0}, {"nan", std::nullopt}, {"NaN", std::nullopt}, {"<NA>", std::nullopt}}},
      // Byte order, not numeric or case-insensitive order.
      {{"a", "B", "9", "10"}, {3, 2, 1, 0}, {{"10", 0}, {"9", 1}, {"B", 2}, {"a", 3}}},
      {{"z", "", "a"}, {2, 0, 1}, {{"", 0}, {"a", 1}, {"z", 2}}},
      // Look-alikes of markers are ordinary labels.
      {{"None", "NAN", "NA", "nan ", "null"},
       {2, 1, 0, 3, 4},
       {{"NA", 0}, {"NAN", 1}, {"None", 2}, {"nan ", 3}, {"null", 4}}},
      {{"nan", "<NA>"}, {-1, -1}, {{"nan", std::nullopt}, {"<NA>", std::nullopt}}},
      {{}, {}, {}},
      // Bytes above 0x7f sort after ASCII (unsigned comparison); NFC and NFD differ.
      {{"\xc3\xa9", "e\xcc\x81", "z"}, {2, 0, 1}, {{"e\xcc\x81", 0}, {"z", 1}, {"\xc3\xa9", 2}}},
  };
  for (const Case& c : cases) {
    EncoderMap expected;
    for (const auto& [text, code] : c.encoder) expected.emplace(text, code);
    // The plain encoding must get these right as well: it is what the
    // entry encodings are checked against.
    for (const LabelCodes& out : {encode(c.texts), gw_ref::label_encode(c.texts)}) {
      EXPECT_EQ(nan_as(out.codes, -1), c.codes);
      EXPECT_EQ(out.encoder, expected);
    }
  }
}

TEST(LabelEncode, MarkerCodeIsTheQuietNaN) {
  LabelCodes out = encode(std::vector<std::string>{"nan"});
  std::uint64_t bits;
  // isnan would accept any NaN; comparing the bits also fixes the sign and the payload.
  std::memcpy(&bits, &out.codes[0], 8);
  EXPECT_EQ(bits, 0x7FF8000000000000ULL);
}

TEST(LabelEncode, RowOrderDoesNotChangeTheMaps) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    // Appended rather than concatenated: g++ 12 at -O3 warns falsely on "t" + s.
    std::string text = "t";
    // 7919 shares no factor with 1000, so any 1000 successive i give all 1000 remainders, and each
    // text occurs 20 times in the 20000 rows.
    text += std::to_string((i * 7919) % 1000);
    texts.push_back(std::move(text));
  }
  LabelCodes forward = encode(texts);
  std::vector<std::string> reversed(texts.rbegin(), texts.rend());
  LabelCodes backward = encode(reversed);
  EXPECT_EQ(forward.encoder, backward.encoder);
  EXPECT_EQ(forward.encoder.size(), 1000u);
  // Row i of the forward run is row size - 1 - i of the reversed one.
  for (std::size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(forward.codes[i], backward.codes[texts.size() - 1 - i]);
}

TEST(TextColumn, WritesItsColumnAndInvertsTheEncoder) {
  gapwright::Matrix m = make_matrix(4, 3);
  std::vector<std::string> texts{"b", "nan", "a", "b"};
  const std::vector<EntryColumn> columns = {entry_column(1, texts)};
  EncodingInfo info = encode_entry_columns(columns, m);
  EXPECT_EQ(info.columns, std::vector<std::size_t>{1});
  EXPECT_EQ(m.at(0, 1), 1.0);
  EXPECT_TRUE(std::isnan(m.at(1, 1)));
  EXPECT_EQ(m.at(2, 1), 0.0);
  EXPECT_EQ(m.at(3, 1), 1.0);
  for (std::size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(m.at(r, 0), 0.0);
    EXPECT_EQ(m.at(r, 2), 0.0);
  }
  // The encoder turned round: "nan" has no code, so it has no place here.
  EXPECT_EQ(info.decoders.at(1), (DecoderMap{{0, "a"}, {1, "b"}}));
  // The matrix has columns 0 to 2, so 3 is the first one outside.
  const std::vector<EntryColumn> outside = {entry_column(3, texts)};
  EXPECT_THROW(encode_entry_columns(outside, m), gapwright::InternalFailure);
}

TEST(TextColumn, AllMarkersGiveAnEmptyDecoder) {
  gapwright::Matrix m = make_matrix(2, 1);
  // The column views its texts: they must outlive it.
  const std::vector<std::string> texts = {"NaN", "<NA>"};
  const std::vector<EntryColumn> columns = {entry_column(0, texts)};
  EncodingInfo info = encode_entry_columns(columns, m);
  // The column still has its decoder, though an empty one: at() would throw if there were none.
  EXPECT_TRUE(info.decoders.at(0).empty());
  EXPECT_EQ(info.encoders.at(0).size(), 2u);
  EXPECT_TRUE(std::isnan(m.at(0, 0)) && std::isnan(m.at(1, 0)));
}

TEST(ColumnStore, EncodesColumnsIndependentlyOfThreadCount) {
  std::vector<std::vector<std::string>> texts;
  std::vector<EntryColumn> columns;
  for (std::size_t c = 0; c < 8; c += 2) {
    std::vector<std::string>& t = texts.emplace_back();
    // The factors 3, 5, 7 and 9 share no divisor with 17, so every column holds all 17 remainders,
    // the size expected of the decoder below.
    for (std::size_t r = 0; r < 5000; ++r) t.push_back(std::to_string((r * (c + 3)) % 17));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) columns.push_back(entry_column(2 * i, texts[i]));
  gapwright::Matrix reference;
  for (std::size_t threads : {1, 4}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    gapwright::Matrix m = make_matrix(5000, 8);
    write_column(m, 1, std::vector<double>(5000, 7.0));
    EncodingInfo info = encode_entry_columns(columns, m);
    EXPECT_EQ(info.columns, (std::vector<std::size_t>{0, 2, 4, 6}));
    EXPECT_EQ(info.encoders.size(), 4u);
    EXPECT_EQ(info.decoders.at(2).size(), 17u);
    EXPECT_EQ(m.at(4999, 1), 7.0);
    // The run on one thread comes first and is what the second is compared with. Plain equality is
    // enough here, as number texts are no markers and leave no NaN.
    if (threads == 1) reference = m;
    else EXPECT_TRUE(std::ranges::equal(m.cells(), reference.cells()));
  }
}

TEST(ColumnStore, RefusesShapesThatCannotBeCounted) {
  EXPECT_EQ(cell_count(0, std::size_t{1} << 40), 0u);
  EXPECT_THROW(cell_count(std::size_t{1} << 33, std::size_t{1} << 33), gapwright::InternalFailure);
  // 2^62 cells can still be counted in 64 bits, but at 8 bytes each they would take 2^65 bytes.
  // The 2^66 cells of the line before overflow the count itself.
  EXPECT_THROW(cell_count(std::size_t{1} << 31, std::size_t{1} << 31), gapwright::InternalFailure);
  // Without rows there are no cells to store, so even this width is accepted and kept.
  gapwright::Matrix wide = make_matrix(0, std::size_t{1} << 40);
  EXPECT_EQ(wide.cols(), std::size_t{1} << 40);
  EXPECT_TRUE(wide.cells().empty());
}
