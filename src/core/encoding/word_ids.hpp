#pragma once
// Dense ids for distinct machine words (object addresses), so that work done
// once per distinct object can be shared by every cell that holds it.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "encoding/keyed_hash.hpp"
#include "errors.hpp"

namespace seamkit {

class WordIds {
 public:
  WordIds() : mix_(word_mix()), slots_(initial_slots), mask_(initial_slots - 1) {}

  static constexpr std::size_t absent = static_cast<std::size_t>(-1);

  // The id of `word`, or `absent`.
  std::size_t find(std::uint64_t word) const {
    for (std::size_t i = mix_(word) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.word == word) return s.id;
      if (s.word == 0) return absent;
    }
  }

  // The id of `word`; a word not seen before is given `fresh`. The second
  // member tells whether it was. Zero is no valid word.
  std::pair<std::size_t, bool> find_or_add(std::uint64_t word, std::size_t fresh) {
    gapwright::check(word != 0, "zero given as a word");
    for (std::size_t i = mix_(word) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.word == word) return {s.id, false};
      if (s.word == 0) {
        s = Slot{word, fresh};
        if (++size_ * 2 > slots_.size()) grow();
        return {fresh, true};
      }
    }
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t word = 0;  // 0: empty
    std::size_t id = 0;
  };
  static constexpr std::size_t initial_slots = 64;

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.word == 0) continue;
      std::size_t i = mix_(s.word) & mask_;
      while (slots_[i].word != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  WordMix mix_;
  std::vector<Slot> slots_;
  std::size_t mask_;
  std::size_t size_ = 0;
};

}  // namespace seamkit
