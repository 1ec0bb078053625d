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

  // Count the keys one by one (tally), then look ranks up; the keys must stay
  // unchanged meanwhile.
  void reset() {
    counts_.assign(buckets, 0);
    gathered_ = buckets;
    counted_.bucket = buckets;
  }
  void tally(std::uint64_t key) { ++counts_[key >> shift]; }
  // The counts themselves, for a caller's own tally loop (a pointer the
  // compiler need not reload after every count).
  std::size_t* counts() { return counts_.data(); }
  // All keys tallied so far.
  std::size_t total() const {
    std::size_t n = 0;
    for (const std::size_t c : counts_) n += c;
    return n;
  }
  void count(std::span<const std::uint64_t> keys) {
    reset();
    for (const std::uint64_t k : keys) tally(k);
  }

  // Where a rank falls: its bucket, and how many keys lie in lower buckets.
  struct Slot {
    std::size_t bucket;
    std::size_t before;
  };
  Slot locate(std::size_t rank) const {
    std::size_t before = 0, b = 0;
    while (before + counts_[b] <= rank) before += counts_[b++];
    return {b, before};
  }
  static std::size_t bucket_of(std::uint64_t key) { return static_cast<std::size_t>(key >> shift); }

  // rank < keys.size(); keys are the tallied ones.
  Found at(std::span<const std::uint64_t> keys, std::size_t rank) {
    return at_each(
        [&](auto&& visit) {
          for (const std::uint64_t k : keys) visit(k);
        },
        rank);
  }

  // The same for keys that each_key(visit) hands to visit one by one, in the
  // same order every time.
  template <class EachKey>
  Found at_each(EachKey&& each_key, std::size_t rank) {
    const auto [b, before] = locate(rank);
    // A large bucket is mostly one key where a value fills much of a
    // column: the first key met in it is likely that one, and when the rank
    // falls among its copies, counting finds it without gathering the
    // bucket. The count is kept for the next rank.
    if (counts_[b] > count_one_key_from) {
      if (b != counted_.bucket) {
        counted_ = {b, 0, 0, 0};
        bool met = false;
        each_key([&](std::uint64_t k) {
          if ((k >> shift) != b) return;
          if (!met) {
            counted_.key = k;
            met = true;
          }
          counted_.less += k < counted_.key;
          counted_.equal += k == counted_.key;
        });
      }
      const std::size_t r = rank - before;
      if (counted_.less <= r && r < counted_.less + counted_.equal)
        return {counted_.key, before + counted_.less};
    }
    if (b != gathered_) {
      bucket_.clear();
      each_key([&](std::uint64_t k) {
        if ((k >> shift) == b) bucket_.push_back(k);
      });
      gathered_ = b;
    }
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
  static constexpr std::size_t count_one_key_from = std::size_t{1} << 16;
  // One key of a large bucket and how many keys of the bucket lie below it
  // and equal it.
  struct OneKey {
    std::size_t bucket;
    std::uint64_t key;
    std::size_t less, equal;
  };
  static constexpr std::size_t buckets = std::size_t{1} << (64 - shift);
  std::vector<std::size_t> counts_;
  std::size_t gathered_ = buckets;  // the bucket now in bucket_
  std::vector<std::uint64_t> bucket_;
  OneKey counted_{buckets, 0, 0, 0};
};

}  // namespace gapwright
