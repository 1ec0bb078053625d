#pragma once
// Hashing keyed once per process from OS entropy, so crafted texts cannot
// force collisions and make encoding quadratic.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace seamkit {

std::uint64_t hash_bytes(std::string_view bytes);
std::uint64_t hash_word(std::uint64_t word);

// A cheap keyed mix for words that nobody outside picks, such as object
// addresses: looked up once per cell, where a full keyed hash would cost
// more than the rest of the cell's work.
struct WordMix {
  std::uint64_t key = 0;
  std::uint64_t factor = 1;  // odd
  std::uint64_t operator()(std::uint64_t word) const {
    word = (word ^ key) * factor;
    word ^= word >> 32;
    word *= 0x9e3779b97f4a7c15ULL;
    return word ^ (word >> 29);
  }
};
// The mix under this process's keys.
WordMix word_mix();

struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return hash_bytes(s); }
  std::size_t operator()(const std::string& s) const { return hash_bytes(s); }
  std::size_t operator()(std::uint64_t v) const { return hash_word(v); }
};

}  // namespace seamkit
