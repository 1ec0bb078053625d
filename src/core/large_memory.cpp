#include "large_memory.hpp"

#include <cstdint>
#include <cstdlib>

#include "out_of_memory.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gapwright {
namespace {

// Below this, huge pages would not pay: the buffer fits a few small pages.
constexpr std::size_t huge_from = std::size_t{4} << 20;
constexpr std::size_t huge_page = std::size_t{2} << 20;

void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < huge_from) return;
  // madvise wants a page-aligned start; the kernel backs the 2 MB-aligned
  // stretches inside with huge pages. A refusal only costs the speed-up.
  constexpr std::uintptr_t page = 4096;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (at + page - 1) & ~(page - 1);
  if (start - at >= bytes) return;
  madvise(reinterpret_cast<void*>(start), bytes - (start - at), MADV_HUGEPAGE);
#endif
}

}  // namespace

void* allocate_large(std::size_t bytes, bool zeroed) {
  if (bytes == 0) return nullptr;
  void* p = nullptr;
  if (zeroed) {
    p = std::calloc(bytes, 1);
  } else if (bytes >= huge_from) {
    // On a huge page's boundary: parts given back later (release_large)
    // then take whole huge pages rather than splitting them.
    if (posix_memalign(&p, huge_page, bytes) != 0) p = nullptr;
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw OutOfMemory(WorkingBuffer{static_cast<double>(bytes)});
  advise_huge_pages(p, bytes);
  return p;
}

void free_large(void* p) noexcept { std::free(p); }

void release_large([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  constexpr std::uintptr_t page = 4096;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (at + page - 1) & ~(page - 1);
  const std::uintptr_t last = (at + bytes) & ~(page - 1);
  // Nothing to gain where it is refused; the memory then stays as it was.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#endif
}

}  // namespace gapwright
