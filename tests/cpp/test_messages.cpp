// The boundary's wording of the data the core hands over: warnings, errors
// and allocations that could not be had. Plain C++, so it is checked here
// text for text; the Python tests check that users see the same texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "messages.hpp"

using namespace gapwright;
namespace text = py::text;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}  // namespace

// Units step by 1000, not 1024. Below 10 a size keeps one decimal, with a trailing .0 dropped;
// from 10 up it is a whole number.
TEST(Messages, SizesAreWrittenAsPeopleReadThem) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},           {999, "999 bytes"},
      {999.5, "1 KB"},          {1500, "1.5 KB"},
      {24e9, "24 GB"},          {9.96e9, "10 GB"},
      {745.3e9, "745 GB"},      {1.04e12, "1 TB"},
      {18446744073709551616.0, "18 EB"},  // 2^64
      {2.5e21, "2.5 ZB"},       {1e30, "1000000 YB"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::byte_size(c.bytes), c.text) << c.bytes;
}

TEST(Messages, AllocationsNameWhatTheyWereFor) {
  const struct {
    Allocation needed;
    const char* text;
  } cases[] = {
      {BlobState{1'000'000'000, 24},
       "1000000000 blobs need 24 GB of blob state, more memory than could be allocated; "
       "lower n_blobs"},
      {DataCells{100'000, 50'000},
       "a copy of the data's 100000 x 50000 cells needs 40 GB, more memory than could be "
       "allocated"},
      {DataCells{std::size_t{1} << 30, std::size_t{1} << 30},
       "a copy of the data's 1073741824 x 1073741824 cells needs 9.2 EB, more memory than "
       "could be allocated"},
      {WorkingBuffer{3.2e9},
       "a working buffer for the data needs 3.2 GB, more memory than could be allocated"},
      {WorkingBuffer{9223372036854775808.0},  // 2^63
       "a working buffer for the data needs 9.2 EB, more memory than could be allocated"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::allocation_needed(c.needed), c.text);
}

TEST(Messages, Warnings) {
  const std::string capped = "Warning: Missing rate too high to ensure MAR properties! Maximum "
                             "missing rate: ";
  const struct {
    Warning warning;
    std::string text;
  } cases[] = {
      {RateCapped{0.64}, capped + "0.64"},
      {RateCapped{0.6000000000000001}, capped + "0.6000000000000001"},
      {RateCapped{0.0}, capped + "0"},
      {RateCapped{-inf}, capped + "-inf"},
      {BlobShortfall{3, 10},
       "Blobs placed 3 of the 10 cells requested: blobs overlapped or reached cells that were "
       "already missing"},
      {UnusedParameter{ModeParameter::MeanVariance},
       "Mean/variance passed without passing a mode that supports it!"},
      {UnusedParameter{ModeParameter::BlockSize},
       "Block size passed without passing a mode that supports it!"},
      {UnusedParameter{ModeParameter::BlobCount},
       "Number of Blobs passed without passing a mode that supports it!"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::warning(c.warning), c.text);
}

TEST(Messages, ModeErrors) {
  // Shared by both unknown-mode checks; the rejected name goes in front of it exactly as given,
  // without a change of case.
  const std::string allowed = " (Alloed: [\"GM\", \"MAX\", \"MIN\", \"BLOCK\", \"BLOB\"])";
  EXPECT_EQ(text::unknown_mode("Median"), "Unknown mode parameter: Median" + allowed);
  EXPECT_EQ(text::unknown_mode(""), "Unknown mode parameter: " + allowed);
  EXPECT_EQ(text::not_a_pattern(mode::MAX{}), "Not a valid pattern! MAX");
  // A mode that carries settings is printed with them, while MAX above is just its name.
  EXPECT_EQ(text::not_a_pattern(mode::GM{}), "Not a valid pattern! GM { mean: 0.5, var: 0.0 }");
  EXPECT_EQ(text::unsupported_mode("BLOB"), "Mode BLOB not supported for MAR yet.");
}

TEST(Messages, StateFaults) {
  const struct {
    seamkit::StateError fault;
    const char* text;
  } cases[] = {
      {seamkit::EndOfState{}, "io error: unexpected end of file"},
      {seamkit::TextPastEnd{}, "io error: "},
      {seamkit::BeyondMachineWord{18446744073709551615u},
       "the value 18446744073709551615 does not fit a machine word"},
      {seamkit::InvalidUtf8{.index = 2, .length = 1},
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {seamkit::InvalidUtf8{.index = 1, .length = 0},
       "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
      {seamkit::InvalidPresence{255}, "tag for enum is not valid, found 255"},
      {seamkit::InvalidEncoding{16777216},
       "invalid value: integer `16777216`, expected variant index 0 <= i < 1"},
      {seamkit::SizeMismatch{}, "the state does not fill its buffer exactly"},
  };
  // Each fault is worded for both directions: writing gives the bare text, and reading puts the
  // unpickling prefix before the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(text::unwritable_state(c.fault), c.text);
    EXPECT_EQ(text::unreadable_state(c.fault), std::string("failed to unpickle Quillmender: ") + c.text);
  }
}
