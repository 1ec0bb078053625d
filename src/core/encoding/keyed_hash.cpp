/*
 * Hashes byte strings and 64-bit words under one pair of random keys. The keys are drawn on first
 * use and then shared by hash_bytes, hash_word and word_mix. Hash values therefore hold only
 * within one process and must not be stored.
 */
#include "encoding/keyed_hash.hpp"

#include <array>
#include <cstring>

#include "random_source.hpp"

namespace seamkit {
namespace {

// Keys drawn once per process from the OS, so the hash of a text cannot be
// predicted by whoever supplies the texts.
struct Keys {
  std::uint64_t k0, k1;
};

const Keys& keys() {
  // A function-local static is initialised once even when threads race here; changing keys later
  // would lose entries already placed in maps.
  static const Keys k = [] {
    gapwright::RandomSource rng = gapwright::build_rng(std::nullopt);
    return Keys{gapwright::next_double_word(rng), gapwright::next_double_word(rng)};
  }();
  return k;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 (keyed, designed against hash flooding).
struct Sip {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

std::uint64_t siphash13(const unsigned char* in, std::size_t len) {
  const Keys& k = keys();
  Sip s{k.k0 ^ 0x736f6d6570736575ULL, k.k1 ^ 0x646f72616e646f6dULL, k.k0 ^ 0x6c7967656e657261ULL,
        k.k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, in + i, 8);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The length's low byte sits above up to 7 tail bytes, so "abc" gives 0x0300000000636261 and
  // trailing zero bytes still change the block.
  std::uint64_t b = std::uint64_t(len) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) b |= std::uint64_t(in[whole + i]) << (8 * i);
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t hash_bytes(std::string_view bytes) {
  return siphash13(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

WordMix word_mix() {
  const Keys& k = keys();
  // Setting the low bit makes the factor odd, so multiplying modulo 2^64 maps no two words to one.
  return WordMix{k.k1, k.k0 | 1};
}

std::uint64_t hash_word(std::uint64_t word) {
  unsigned char raw[8];
  std::memcpy(raw, &word, 8);
  return siphash13(raw, 8);
}

}  // namespace seamkit
