#pragma once
// Buffers of many megabytes: the data's copies, the columns' scratch. Fresh
// memory costs a page fault per page on first touch; with 4 KB pages that is
// most of the time a pass over a new 100 MB buffer takes. Such buffers ask
// the kernel for huge pages (transparent huge pages are often given only on
// request), one fault per 2 MB, as NumPy does for its own large arrays.
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "out_of_memory.hpp"

namespace gapwright {

// The size of a huge page. Buffers of many megabytes start on one, so parts
// given back while the buffer stays (release_large) are whole huge pages.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// `bytes` of memory, zero-filled when asked; null for 0 bytes. Throws
// OutOfMemory (a std::bad_alloc) naming the size when the memory cannot be
// had.
void* allocate_large(std::size_t bytes, bool zeroed);
void free_large(void* p) noexcept;
// The whole pages inside [p, p + bytes) of such memory go back to the system
// while the buffer stays: a part that is not read again stops counting
// towards the process's memory. Those pages read as zero afterwards.
void release_large(void* p, std::size_t bytes) noexcept;
// Ask for huge pages on [p, p + bytes) of memory nothing has touched yet,
// when it is large enough to pay. For memory allocated elsewhere: NumPy's
// zero-filled arrays (object arrays among them) come from calloc without
// the request, and fault in 4 KB at a time.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

struct LargeDelete {
  void operator()(void* p) const noexcept { free_large(p); }
};

// For vectors that may grow to many megabytes.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T))
      throw OutOfMemory(WorkingBuffer{static_cast<double>(n) * sizeof(T)});
    return static_cast<T*>(allocate_large(n * sizeof(T), false));
  }
  void deallocate(T* p, std::size_t) noexcept { free_large(p); }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Source cells [first, first + count) that are not read again.
using ReleaseCells = std::function<void(std::size_t first, std::size_t count)>;

// The listed columns of rows x width row-major cells, each into a stretch of
// its own: column cols[k] to to[k * rows, (k + 1) * rows). The rows are read
// once, in tiles that stay in the first-level cache while every column takes
// its part of them, in parallel. With `present` (one entry per listed
// column), each column's cells that are not NaN are counted into it. With
// `release`, the rows go a few megabytes at a time, each stretch released
// once copied, in whole huge pages from the start of `from`: the copy then
// takes the rows' place rather than coming on top of them.
void rows_to_columns(const double* from, std::size_t rows, std::size_t width,
                     std::span<const std::size_t> cols, double* to,
                     std::span<std::size_t> present = {}, const ReleaseCells& release = {});

}  // namespace gapwright
