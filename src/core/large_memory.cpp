#include "large_memory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "errors.hpp"
#include "out_of_memory.hpp"
#include "parallel.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gapwright {
namespace {

// Below this, huge pages would not pay: the buffer fits a few small pages.
constexpr std::size_t huge_from = std::size_t{4} << 20;

}  // namespace

void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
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

void rows_to_columns(const double* from, std::size_t rows, std::size_t width,
                     std::span<const std::size_t> cols, double* to,
                     std::span<std::size_t> present, const ReleaseCells& release) {
  const std::size_t n = cols.size();
  const bool count = !present.empty();
  check(!count || present.size() == n, "one count per copied column");
  // No per-row work without columns, however many rows there are.
  if (rows == 0 || n == 0) return;
  constexpr std::size_t block_rows = 4096;
  const std::size_t tile_rows = std::max<std::size_t>(8, 16384 / (width * sizeof(double)));
  // A block of rows is one job; its counts go to a slot of its own.
  const auto copy_block = [&](std::size_t b, std::size_t* counts) {
    const std::size_t r0 = b * block_rows, r1 = std::min(rows, r0 + block_rows);
    for (std::size_t t0 = r0; t0 < r1; t0 += tile_rows) {
      const std::size_t t1 = std::min(r1, t0 + tile_rows);
      for (std::size_t k = 0; k < n; ++k) {
        const double* column = from + cols[k];
        double* out = to + k * rows;
        if (counts == nullptr) {
          for (std::size_t r = t0; r < t1; ++r) out[r] = column[r * width];
          continue;
        }
        std::size_t numbers = 0;
        for (std::size_t r = t0; r < t1; ++r) {
          out[r] = column[r * width];
          numbers += !std::isnan(out[r]);
        }
        counts[k] += numbers;
      }
    }
  };
  const std::size_t blocks = (rows + block_rows - 1) / block_rows;
  const std::size_t stretch =
      release ? std::max<std::size_t>(1, (std::size_t{8} << 20) / (block_rows * width * sizeof(double)))
              : blocks;
  constexpr std::size_t huge_cells = huge_page / sizeof(double);
  std::vector<std::size_t> counts;
  std::size_t released = 0;
  for (std::size_t b0 = 0; b0 < blocks; b0 += stretch) {
    const std::size_t b1 = std::min(blocks, b0 + stretch);
    if (count) counts.assign((b1 - b0) * n, 0);
    par::for_each_index(b1 - b0, [&](std::size_t i) {
      if (!count) return copy_block(b0 + i, nullptr);
      std::vector<std::size_t> own(n);
      copy_block(b0 + i, own.data());
      std::copy(own.begin(), own.end(), counts.begin() + static_cast<std::ptrdiff_t>(i * n));
    });
    for (std::size_t i = 0; i < counts.size(); ++i) present[i % n] += counts[i];
    if (!release) continue;
    // Up to the last whole huge page copied, from where the last release
    // ended: a huge page is given back whole, never split.
    const std::size_t end = std::min(rows, b1 * block_rows) * width;
    const std::size_t upto = end == rows * width ? end : end - end % huge_cells;
    if (upto > released) release(released, upto - released);
    released = std::max(released, upto);
  }
}

}  // namespace gapwright
