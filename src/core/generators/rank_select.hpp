#pragma once
// Order statistics of a list of unsigned keys in a few linear passes: a count
// of the keys by their top 16 bits finds the bucket that holds a wanted rank,
// and only that bucket is partitioned.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace gapwright {

class RankSelect {
 public:
  struct Found {
    std::uint64_t key;    // the key at the rank, in ascending order
    std::size_t smaller;  // how many keys are smaller than it
  };

  // keys must stay unchanged while ranks are looked up.
  void count(std::span<const std::uint64_t> keys) {
    keys_ = keys;
    counts_.assign(buckets, 0);
    for (const std::uint64_t k : keys) ++counts_[k >> shift];
  }

  // rank < keys.size().
  Found at(std::size_t rank) {
    std::size_t before = 0, b = 0;
    while (before + counts_[b] <= rank) before += counts_[b++];
    bucket_.clear();
    for (const std::uint64_t k : keys_)
      if ((k >> shift) == b) bucket_.push_back(k);
    const auto nth = bucket_.begin() + static_cast<std::ptrdiff_t>(rank - before);
    std::nth_element(bucket_.begin(), nth, bucket_.end());
    const std::uint64_t key = *nth;
    // Everything before nth is at most key; count the strictly smaller ones.
    const auto smaller = static_cast<std::size_t>(
        std::count_if(bucket_.begin(), nth, [key](std::uint64_t k) { return k < key; }));
    return {key, before + smaller};
  }

 private:
  static constexpr unsigned shift = 48;
  static constexpr std::size_t buckets = std::size_t{1} << (64 - shift);
  std::span<const std::uint64_t> keys_;
  std::vector<std::size_t> counts_;
  std::vector<std::uint64_t> bucket_;
};

}  // namespace gapwright
