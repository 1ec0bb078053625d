// A blob's attempt cells made in chunks, by the reader alone or with helpers
// beside it, against the plain draws one after another; a redrawn u1 planted
// in the key stream shows the switch to the exact stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "generators/helpers.hpp"
#include "generators/patterns/blob_chunks.hpp"

using namespace gapwright;
using namespace gw_test;

namespace {

constexpr std::size_t chunk = ChunkedDraws::chunk_size;

// The key stream of `seed` with the u1 of the given attempts (column u1 at
// word 8 a, row u1 at word 8 a + 4) set to exactly 0, which forces a redraw.
KeyBlocks planted(std::uint64_t seed, std::vector<std::uint64_t> zero_words) {
  return [key = expand_seed(seed), zero_words](std::uint64_t first, std::span<std::uint32_t> out) {
    stream_blocks(key, first, out);
    for (const std::uint64_t w : zero_words)
      if (w >= 16 * first && w + 1 < 16 * first + out.size()) {
        out[w - 16 * first] = 0;
        out[w - 16 * first + 1] = 0;
      }
  };
}

// The cells drawn one sample after another from the same key stream, by a
// plain reading of it word after word.
std::vector<Cell> plain_cells(const KeyBlocks& blocks, const Gauss& col, const Gauss& row,
                              std::size_t rows, std::size_t cols, std::size_t n) {
  std::vector<std::uint32_t> words(16 * (n / 2 + 64));
  blocks(0, words);
  std::size_t at = 0;
  const auto unit = [&] {
    at += 2;
    return unit_value(words[at - 2], words[at - 1]);
  };
  const auto sample = [&](const Gauss& g) {
    double u1 = unit();
    while (u1 < 1e-17) u1 = unit();
    const double u2 = unit();
    return g.mean + g.std_dev * (std::sqrt(-2.0 * std::log(u1)) * std::cos(u2 * 6.283185307179586));
  };
  std::vector<Cell> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = std::min(cols - 1, saturating_index(sample(col)));
    const std::size_t r = std::min(rows - 1, saturating_index(sample(row)));
    out.push_back({r, c});
  }
  return out;
}

// Read n cells, with `helpers` threads making chunks meanwhile.
std::vector<Cell> chunked_cells(ChunkedDraws& draws, std::size_t n, std::size_t helpers) {
  std::vector<std::thread> threads;
  for (std::size_t h = 0; h < helpers; ++h)
    threads.emplace_back([&] {
      while (!draws.done())
        if (!draws.help()) std::this_thread::yield();
    });
  std::vector<Cell> out;
  while (out.size() < n) {
    for (const Cell& c : draws.next(n - out.size())) {
      if (out.size() == n) break;
      out.push_back(c);
    }
  }
  draws.finish();
  for (auto& t : threads) t.join();
  return out;
}

}  // namespace

TEST(BlobChunks, SameCellsAsThePlainStream) {
  const Gauss col{7.0, 1.0}, row{100.0, 250.0};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> zero_words;
  };
  // No redraw; a column u1 and a row u1 redrawn inside a later chunk; one at
  // the very first word of a chunk; two redraws in a row, where the redraw
  // itself is redrawn.
  const Case cases[] = {
      {"none", {}},
      {"column u1", {8 * (2 * chunk + 77)}},
      {"row u1", {8 * (chunk + 5) + 4}},
      {"first of a chunk", {8 * (3 * chunk)}},
      {"twice", {8 * 900 + 4, 8 * 900 + 6}},
  };
  const std::size_t n = 6 * chunk + 123;
  for (const Case& c : cases) {
    const KeyBlocks blocks = planted(17, c.zero_words);
    const std::vector<Cell> expected = plain_cells(blocks, col, row, 1000, 20, n);
    for (std::size_t helpers : {0u, 1u, 3u}) {
      ChunkedDraws draws(blocks, col, row, 1000, 20);
      EXPECT_EQ(chunked_cells(draws, n, helpers), expected) << c.name << ", helpers " << helpers;
    }
  }
}

TEST(BlobChunks, HelpersStopAtWhatTheBlobStillNeeds) {
  // The reader says it needs 10 more cells: a helper makes at most the chunk
  // holding those, and none once the blob is done.
  const Gauss col{1.0, 0.5}, row{3.0, 2.0};
  ChunkedDraws draws(key_blocks(expand_seed(4)), col, row, 10, 4);
  EXPECT_FALSE(draws.help());  // the reader has not started
  (void)draws.next(10);
  EXPECT_FALSE(draws.help());  // chunk 0 covers the 10
  draws.finish();
  EXPECT_FALSE(draws.help());
}

TEST(BlobChunks, ColumnsSkippedOnlyWhereEveryRowWithinReachIsFull) {
  // Rows 0 .. 599 of 1000 full; reach 19: a row up to 580 skips its column.
  const Gauss col{7.0, 1.0}, row{100.0, 250.0};
  std::vector<std::uint64_t> full((1000 + 63) / 64);
  for (std::size_t r = 0; r < 600; ++r) full[r / 64] |= std::uint64_t{1} << (r % 64);
  const KeyBlocks blocks = key_blocks(expand_seed(29));
  const std::size_t n = 3 * chunk + 5;
  std::vector<Cell> expected = plain_cells(blocks, col, row, 1000, 20, n);
  std::size_t skips = 0;
  for (Cell& c : expected)
    if (c.row + 19 < 600) {
      c.col = ChunkedDraws::skipped;
      ++skips;
    }
  ASSERT_GT(skips, n / 4);
  ASSERT_LT(skips, n);
  for (std::size_t helpers : {0u, 2u}) {
    ChunkedDraws draws(blocks, col, row, 1000, 20);
    draws.watch_full_rows(full.data(), 19);
    EXPECT_EQ(chunked_cells(draws, n, helpers), expected) << "helpers " << helpers;
  }
}
