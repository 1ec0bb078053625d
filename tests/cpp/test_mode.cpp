/*
 * Checks how make_mode turns a name and optional parameters into a mode, or into an error holding
 * the name as given. Warnings leave through a callback during the call, and a Recorder collects
 * them in order for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mode.hpp"

using namespace gapwright;

namespace {

struct Recorder {
  std::vector<Warning> seen;
  // The callback holds a pointer to this Recorder, so the Recorder must stay in place for as long
  // as the callback may be called.
  Warn sink() {
    return [this](const Warning& w) { seen.push_back(w); };
  }
};

const Warning mean_warning = UnusedParameter{ModeParameter::MeanVariance};
const Warning block_warning = UnusedParameter{ModeParameter::BlockSize};
const Warning blob_warning = UnusedParameter{ModeParameter::BlobCount};

}  // namespace

TEST(Mode, NamesMatchIgnoringCaseOnly) {
  Recorder r;
  for (const char* text : {"GM", "gm", "Gm", "gM"}) {
    auto mode = make_mode(text, {}, r.sink());
    ASSERT_TRUE(mode.has_value()) << text;
    EXPECT_EQ(debug_text(*mode), "GM { mean: 0.5, var: 0.0 }");
  }
  // KELVIN SIGN lower-cases to an ASCII k, as in Python.
  auto kelvin = make_mode("BLOC\xE2\x84\xAA", {}, r.sink());
  ASSERT_TRUE(kelvin.has_value());
  EXPECT_EQ(mode_name(*kelvin), "BLOCK");
  // Spaces are not trimmed, and a letter outside ASCII after a valid name is not ignored.
  for (const char* text : {" gm", "g m", "gm ", "GM\xC4\xB0"}) EXPECT_FALSE(make_mode(text, {}, r.sink()).has_value());
  auto empty = make_mode("", {.mean = 0.3, .n_blobs = 2}, r.sink());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().given, "");
  EXPECT_EQ(make_mode("Median", {}, r.sink()).error().given, "Median");
  // The whole text, a NUL and what follows it included.
  EXPECT_EQ(make_mode(std::string_view("gm\0x", 4), {}, r.sink()).error().given,
            std::string("gm\0x", 4));
  // Rejected names must not warn, even though the empty one came with a mean and a blob count.
  EXPECT_TRUE(r.seen.empty());
}

TEST(Mode, WarningsInOrderAndDebugTexts) {
  struct Case {
    const char* text;
    ModeParams params;
    std::string debug;
    std::vector<Warning> warnings;
  };
  // Warnings come in the order mean, block, blob, whatever the mode, and a mean or a variance
  // alone sets off the first. Parameters left out take defaults, so an absent blob count gives 3
  // while an explicit 0 stays 0.
  const Case cases[] = {
      {"max", {.mean = 0.3}, "MAX", {mean_warning}},
      {"gm", {.block_size = std::pair{1.0, 2.0}, .n_blobs = 4}, "GM { mean: 0.5, var: 0.0 }",
       {block_warning, blob_warning}},
      {"block", {.mean = 0.2, .n_blobs = 4}, "BLOCK { max_width: 0.5, max_height: 0.5 }",
       {mean_warning, blob_warning}},
      {"blob", {.n_blobs = 0}, "BLOB(0)", {}},
      {"blob", {}, "BLOB(3)", {}},
      {"BLOCK", {.block_size = std::pair{1.0, 2.0}}, "BLOCK { max_width: 1.0, max_height: 2.0 }", {}},
      {"gm", {.mean = 0.25, .variance = 0.00001}, "GM { mean: 0.25, var: 1e-5 }", {}},
      {"min", {.variance = 1.0, .block_size = std::pair{1.0, 1.0}}, "MIN", {mean_warning, block_warning}},
  };
  for (const auto& c : cases) {
    // A new Recorder per case keeps earlier warnings out of the comparison.
    Recorder r;
    auto mode = make_mode(c.text, c.params, r.sink());
    ASSERT_TRUE(mode.has_value()) << c.text;
    EXPECT_EQ(debug_text(*mode), c.debug);
    EXPECT_EQ(r.seen, c.warnings) << c.text;
  }
}
