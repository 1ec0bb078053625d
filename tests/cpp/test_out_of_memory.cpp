// Allocations an input sizes: when they cannot be had, the failure is still a
// std::bad_alloc, and it carries what was being allocated and how much.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <variant>

#include "generators/patterns/blobs.hpp"
#include "large_memory.hpp"
#include "matrix.hpp"
#include "out_of_memory.hpp"
#include "random_source.hpp"

using namespace gapwright;

namespace {

// What the std::bad_alloc that `allocate` throws was for; it must be an
// OutOfMemory.
template <class Allocate>
std::optional<Allocation> failure_needed(Allocate&& allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc& e) {
    const auto* named = dynamic_cast<const OutOfMemory*>(&e);
    if (named == nullptr) {
      ADD_FAILURE() << "a bare std::bad_alloc";
      return std::nullopt;
    }
    return named->needed;
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::nullopt;
}

}  // namespace

TEST(OutOfMemory, CopiesAreStillBadAllocs) {
  const OutOfMemory original(DataCells{3, 4});
  const OutOfMemory copy = original;
  EXPECT_EQ(copy.needed, Allocation(DataCells{3, 4}));
  EXPECT_EQ(failure_needed([&] { throw copy; }), Allocation(DataCells{3, 4}));
}

TEST(OutOfMemory, BlobCountsBeyondAnyVectorNameTheCount) {
  // 2^62 plans are more than a vector can count: refused before anything
  // is allocated or drawn.
  RandomSource rng = build_rng(7);
  RandomSource untouched = rng;
  const auto needed = failure_needed([&] { plan_blobs(rng, std::size_t{1} << 62, 10, 5, 3); });
  ASSERT_TRUE(needed && std::holds_alternative<BlobState>(*needed));
  EXPECT_EQ(std::get<BlobState>(*needed).count, std::size_t{1} << 62);
  EXPECT_GT(std::get<BlobState>(*needed).bytes_per_blob, 0u);
  EXPECT_EQ(next_double_word(rng), next_double_word(untouched));
}

TEST(OutOfMemory, BuffersBeyondAnyAddressSpaceNameTheirSize) {
  const std::size_t too_many = std::numeric_limits<std::size_t>::max() / 4;
  EXPECT_EQ(failure_needed([&] { (void)LargeAllocator<double>().allocate(too_many); }),
            Allocation(WorkingBuffer{static_cast<double>(too_many) * sizeof(double)}));
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer's allocator aborts on such sizes instead of refusing them.
  EXPECT_EQ(failure_needed([] { (void)allocate_large(std::size_t{1} << 63, false); }),
            Allocation(WorkingBuffer{9223372036854775808.0}));  // 2^63
  const std::size_t side = std::size_t{1} << 30;
  EXPECT_EQ(failure_needed([&] { (void)Matrix::unwritten(side, side); }),
            Allocation(DataCells{side, side}));
#endif
}
