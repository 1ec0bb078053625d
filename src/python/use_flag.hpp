/*
 * Guards an object with one atomic word, which two move-only guards claim in take() and give back
 * in their destructors. A refused claim returns an error at once and never waits, so a nested call
 * on the same thread cannot deadlock.
 */
#pragma once
// One call at a time per object: exclusive use for calls that change it,
// shared use for those that only read it.
#include <atomic>
#include <cstddef>
#include <limits>
#include <utility>

#include "boundary.hpp"

namespace py {

class UseFlag {
 public:
  static constexpr std::size_t exclusive = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> word{0};  // 0 free, n shared users, all ones exclusive
};

class ExclusiveUse {
 public:
  static Result<ExclusiveUse> take(UseFlag& flag) {
    // Only a free word can be swapped, so a single shared user is enough to refuse.
    std::size_t expected = 0;
    if (!flag.word.compare_exchange_strong(expected, UseFlag::exclusive, std::memory_order_acquire))
      return std::unexpected(Error(AlreadyBorrowed{}));
    return ExclusiveUse(&flag);
  }
  // The source forgets the flag, so the use is given back once.
  ExclusiveUse(ExclusiveUse&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)) {}
  ExclusiveUse& operator=(ExclusiveUse&&) = delete;
  ~ExclusiveUse() {
    if (flag_) flag_->word.store(0, std::memory_order_release);
  }

 private:
  explicit ExclusiveUse(UseFlag* flag) : flag_(flag) {}
  UseFlag* flag_;
};

class SharedUse {
 public:
  static Result<SharedUse> take(UseFlag& flag) {
    std::size_t seen = flag.word.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the exclusive check runs again before each try; adding 1
    // to all ones would wrap to 0, meaning free.
    do {
      if (seen == UseFlag::exclusive) return std::unexpected(Error(AlreadyMutablyBorrowed{}));
    } while (!flag.word.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
    return SharedUse(&flag);
  }
  SharedUse(SharedUse&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)) {}
  SharedUse& operator=(SharedUse&&) = delete;
  ~SharedUse() {
    if (flag_) flag_->word.fetch_sub(1, std::memory_order_release);
  }

 private:
  explicit SharedUse(UseFlag* flag) : flag_(flag) {}
  UseFlag* flag_;
};

}  // namespace py
