#pragma once
// A set of positions 0 .. n-1 that finds the next or previous member in a few
// word operations: one bit per position, and above that one bit per non-empty
// word of the level below, until a level fits in one word.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gapwright {

class PositionSet {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  PositionSet() = default;
  // Every position present when full, none otherwise.
  explicit PositionSet(std::size_t n, bool full = true) : n_(n) {
    std::size_t bits = n;
    do {
      levels_.emplace_back((bits + 63) / 64, 0);
      bits = levels_.back().size();
    } while (bits > 1);
    if (full && n > 0) {
      for (std::size_t level = 0, count = n; level < levels_.size(); ++level) {
        auto& words = levels_[level];
        for (std::size_t w = 0; w < words.size(); ++w) words[w] = ~std::uint64_t{0};
        if (count % 64 != 0) words.back() = (std::uint64_t{1} << (count % 64)) - 1;
        count = words.size();
      }
    }
  }

  // From the bits of the positions, 64 to a word; bits past n must be clear.
  PositionSet(std::size_t n, std::vector<std::uint64_t> words) : n_(n) {
    levels_.push_back(std::move(words));
    levels_.back().resize((n + 63) / 64);
    while (levels_.back().size() > 1) {
      const auto& below = levels_.back();
      std::vector<std::uint64_t> above((below.size() + 63) / 64, 0);
      for (std::size_t w = 0; w < below.size(); ++w)
        if (below[w] != 0) above[w / 64] |= std::uint64_t{1} << (w % 64);
      levels_.push_back(std::move(above));
    }
  }

  std::size_t size() const { return n_; }
  bool contains(std::size_t i) const { return (levels_[0][i / 64] >> (i % 64)) & 1u; }
  // Members among positions 64 w .. 64 w + 63, as bits.
  std::uint64_t word(std::size_t w) const { return levels_[0][w]; }

  void erase(std::size_t i) {
    for (auto& words : levels_) {
      std::uint64_t& word = words[i / 64];
      word &= ~(std::uint64_t{1} << (i % 64));
      if (word != 0) return;
      i /= 64;
    }
  }

  void insert(std::size_t i) {
    for (auto& words : levels_) {
      std::uint64_t& word = words[i / 64];
      const bool was_empty = word == 0;
      word |= std::uint64_t{1} << (i % 64);
      if (!was_empty) return;
      i /= 64;
    }
  }

  // The smallest member >= i, or npos.
  std::size_t next(std::size_t i) const {
    if (i >= n_) return npos;
    std::size_t level = 0;
    for (;;) {
      const auto& words = levels_[level];
      const std::size_t w = i / 64;
      if (w >= words.size()) return npos;
      const std::uint64_t bits = words[w] & (~std::uint64_t{0} << (i % 64));
      if (bits != 0) {
        i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        break;
      }
      if (++level == levels_.size()) return npos;
      i = w + 1;  // the next word, as a bit of the level above
    }
    while (level > 0) {
      --level;
      i = i * 64 + static_cast<std::size_t>(std::countr_zero(levels_[level][i]));
    }
    return i;
  }

  // The largest member < i, or npos.
  std::size_t prev(std::size_t i) const {
    if (n_ == 0 || i == 0) return npos;
    i = (i > n_ ? n_ : i) - 1;  // now: the largest member <= i
    std::size_t level = 0;
    for (;;) {
      const std::size_t w = i / 64;
      const std::uint64_t bits = levels_[level][w] & (~std::uint64_t{0} >> (63 - i % 64));
      if (bits != 0) {
        i = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
        break;
      }
      if (w == 0 || ++level == levels_.size()) return npos;
      i = w - 1;
    }
    while (level > 0) {
      --level;
      i = i * 64 + 63 - static_cast<std::size_t>(std::countl_zero(levels_[level][i]));
    }
    return i;
  }

 private:
  std::size_t n_ = 0;
  std::vector<std::vector<std::uint64_t>> levels_;
};

}  // namespace gapwright
