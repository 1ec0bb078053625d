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

struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return hash_bytes(s); }
  std::size_t operator()(const std::string& s) const { return hash_bytes(s); }
  std::size_t operator()(std::uint64_t v) const { return hash_word(v); }
};

}  // namespace seamkit
