// Allocations an input sizes: when they cannot be had, the failure is still a
// std::bad_alloc, and its text says what was being allocated and how much.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "generators/patterns/blobs.hpp"
#include "large_memory.hpp"
#include "matrix.hpp"
#include "messages.hpp"
#include "out_of_memory.hpp"
#include "random_source.hpp"

using namespace gapwright;

namespace {

// The text of the std::bad_alloc that `allocate` throws; it must be an
// OutOfMemory.
template <class Allocate>
std::string failure_text(Allocate&& allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc& e) {
    EXPECT_NE(dynamic_cast<const OutOfMemory*>(&e), nullptr) << "a bare std::bad_alloc";
    return e.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return "";
}

}  // namespace

TEST(OutOfMemory, SizesAreWrittenAsPeopleReadThem) {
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
  for (const auto& c : cases) EXPECT_EQ(messages::byte_size(c.bytes), c.text) << c.bytes;
}

TEST(OutOfMemory, TextsNameWhatWasAllocated) {
  EXPECT_EQ(messages::blob_state_needed(1'000'000'000, 24),
            "1000000000 blobs need 24 GB of blob state, more memory than could be allocated; "
            "lower n_blobs");
  EXPECT_EQ(messages::cells_needed(100'000, 50'000),
            "a copy of the data's 100000 x 50000 cells needs 40 GB, more memory than could be "
            "allocated");
  EXPECT_EQ(messages::buffer_needed(3.2e9),
            "a working buffer for the data needs 3.2 GB, more memory than could be allocated");
}

TEST(OutOfMemory, CopiesAreStillBadAllocs) {
  const OutOfMemory original("what it was for");
  const OutOfMemory copy = original;
  EXPECT_STREQ(copy.what(), "what it was for");
  try {
    throw copy;
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "what it was for");
  }
}

TEST(OutOfMemory, BlobCountsBeyondAnyVectorNameTheCount) {
  // 2^62 plans are more than a vector can count: refused before anything
  // is allocated or drawn.
  RandomSource rng = build_rng(7);
  RandomSource untouched = rng;
  const std::string text = failure_text([&] { plan_blobs(rng, std::size_t{1} << 62, 10, 5, 3); });
  EXPECT_TRUE(text.starts_with("4611686018427387904 blobs need ")) << text;
  EXPECT_TRUE(text.ends_with(" of blob state, more memory than could be allocated; lower n_blobs"))
      << text;
  EXPECT_EQ(next_double_word(rng), next_double_word(untouched));
}

TEST(OutOfMemory, BuffersBeyondAnyAddressSpaceNameTheirSize) {
  const std::size_t too_many = std::numeric_limits<std::size_t>::max() / 4;
  EXPECT_EQ(failure_text([&] { (void)LargeAllocator<double>().allocate(too_many); }),
            messages::buffer_needed(static_cast<double>(too_many) * sizeof(double)));
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer's allocator aborts on such sizes instead of refusing them.
  EXPECT_EQ(failure_text([] { (void)allocate_large(std::size_t{1} << 63, false); }),
            "a working buffer for the data needs 9.2 EB, more memory than could be allocated");
  const std::size_t side = std::size_t{1} << 30;
  EXPECT_EQ(failure_text([&] { (void)Matrix::unwritten(side, side); }),
            "a copy of the data's 1073741824 x 1073741824 cells needs 9.2 EB, more memory than "
            "could be allocated");
#endif
}
