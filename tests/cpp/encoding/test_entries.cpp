/*
 * Checks the encoding of text columns stored as a list of entries plus, for each row, an index
 * into that list. sample_columns builds such columns, expand spells them out for the reference
 * encoder in gw_ref, which takes one text per row, and same_cells compares the resulting numbers.
 * Columns that do not fit their matrix must be refused. WordIds is checked apart from these, step
 * by step against a std::unordered_map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tbb/global_control.h>

#include "encoding/column_store.hpp"
#include "encoding/label_encode.hpp"
#include "encoding/word_ids.hpp"
#include "errors.hpp"
#include "reference/label_encode.hpp"

using namespace seamkit;

namespace {

// The rows' texts spelled out, one per row.
std::vector<std::string> expand(const EntryColumn& column) {
  std::vector<std::string> texts;
  for (std::size_t entry : column.rows) texts.emplace_back(column.entries[entry]);
  return texts;
}

bool same_cells(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // NaN is unequal even to itself, so two NaNs are matched explicitly. A NaN on one side only
    // fails either way: through the isnan branch if it is in a, through != if it is in b.
    if (std::isnan(a[i]) ? !std::isnan(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// Columns whose entries repeat texts, hold markers and are shared by many rows.
std::vector<EntryColumn> sample_columns(const std::vector<std::string>& pool, std::size_t rows) {
  std::mt19937_64 gen(7);
  std::vector<EntryColumn> columns;
  // Column 1 is left out so that a test can fill it with other values and see that they survive.
  for (std::size_t c : {0, 2, 3}) {
    EntryColumn column{c, {}, {}};
    // Every text of the pool twice, as two objects with equal text would be.
    for (int copy = 0; copy < 2; ++copy)
      for (const std::string& t : pool) column.entries.push_back(t);
    // With a pool of 9 texts there are 18 entries, so 20000 rows share each entry about 1100
    // times.
    for (std::size_t r = 0; r < rows; ++r) column.rows.push_back(gen() % column.entries.size());
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace

TEST(LabelEncodeEntries, RepeatedTextsShareTheirCode) {
  const std::vector<std::string> pool{"b", "nan", "a", "b", "", "<NA>", "a", "\xc3\xa9", "NaN"};
  std::vector<std::string_view> entries(pool.begin(), pool.end());
  LabelCodes by_entry = label_encode_entries(entries);
  LabelCodes by_text = gw_ref::label_encode(pool);
  EXPECT_EQ(by_entry.encoder, by_text.encoder);
  EXPECT_TRUE(same_cells(by_entry.codes, by_text.codes));
  // "b" stands at entries 0 and 3: equal texts get one code although they are separate entries.
  EXPECT_EQ(by_entry.codes[0], by_entry.codes[3]);
  EXPECT_EQ(by_entry.codes[2], 1.0);  // "" takes 0, then "a"
  EXPECT_TRUE(std::isnan(by_entry.codes[1]) && std::isnan(by_entry.codes[8]));
  EXPECT_TRUE(label_encode_entries({}).codes.empty());
}

TEST(EntryColumns, GiveWhatTheRowsTextsGive) {
  const std::vector<std::string> pool{"x", "nan", "NaN", "<NA>", "10", "9", "", "y y", "\xc3\xa9"};
  const std::vector<EntryColumn> columns = sample_columns(pool, 20000);
  std::vector<gw_ref::TextColumn> texts;
  for (const EntryColumn& c : columns) texts.push_back(gw_ref::TextColumn{c.column, expand(c)});

  gapwright::Matrix expected = make_matrix(20000, 5);
  // The full comparison of cells below also shows that encoding the text columns leaves these 7s
  // alone.
  write_column(expected, 1, std::vector<double>(20000, 7.0));
  EncodingInfo expected_info = gw_ref::encode_text_columns(texts, expected);
  for (std::size_t threads : {1, 4}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    gapwright::Matrix m = make_matrix(20000, 5);
    write_column(m, 1, std::vector<double>(20000, 7.0));
    EncodingInfo info = encode_entry_columns(columns, m);
    EXPECT_TRUE(same_cells(m.cells(), expected.cells())) << threads;
    EXPECT_EQ(info.columns, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(info.encoders, expected_info.encoders);
    EXPECT_EQ(info.decoders, expected_info.decoders);
    EXPECT_EQ(info.decoders.at(3).size(), 6u);  // the pool less its three markers
  }
}

TEST(EntryColumns, RefuseColumnsThatDoNotFit) {
  auto column = [](std::size_t c, EntryRows rows) {
    return EntryColumn{c, {"a", "b"}, std::move(rows)};
  };
  // For a matrix of 2 rows and 3 columns. In the last two cases each column would fit by itself;
  // only the sequence is wrong.
  const std::vector<std::vector<EntryColumn>> broken = {
      {column(0, {0, 2})},                    // a row names no entry
      {column(0, {0})},                       // too few rows
      {column(3, {0, 1})},                    // outside the matrix
      {column(1, {0, 1}), column(0, {1, 0})}, // out of order
      {column(1, {0, 1}), column(1, {1, 0})}, // the same column twice
  };
  for (const auto& columns : broken) {
    gapwright::Matrix m = make_matrix(2, 3);
    EXPECT_THROW(encode_entry_columns(columns, m), gapwright::InternalFailure);
  }
}

TEST(WordIds, KeepsTheFirstIdOfEveryWord) {
  WordIds ids;
  std::unordered_map<std::uint64_t, std::size_t> model;
  std::mt19937_64 gen(3);
  for (std::size_t i = 0; i < 50000; ++i) {
    // Addresses are aligned and close together; a few repeat.
    const std::uint64_t word = 0x7f0000000000ULL + 16 * (gen() % 40000);
    auto [id, fresh] = ids.find_or_add(word, i);
    // try_emplace keeps the first value, the behaviour wanted of find_or_add: a repeated word gets
    // its old id back and i is ignored. With 50000 draws from 40000 words, repeats are certain.
    auto [it, model_fresh] = model.try_emplace(word, i);
    ASSERT_EQ(fresh, model_fresh);
    ASSERT_EQ(id, it->second);
  }
  EXPECT_EQ(ids.size(), model.size());
  for (const auto& [word, id] : model) ASSERT_EQ(ids.find(word), id);
  // 8 lies below the base of all the words drawn, so it was never added.
  EXPECT_EQ(ids.find(8), WordIds::absent);
  EXPECT_THROW(ids.find_or_add(0, 1), gapwright::InternalFailure);
}
