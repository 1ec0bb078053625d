#pragma once
// The Python texts of a text column's codes, for the containers going out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "encoding/encoding_info.hpp"
#include "encoding/keyed_hash.hpp"
#include "objects.hpp"

namespace py {

// Truncated toward zero and saturated: negative codes read as 0, codes of
// 2^64 and more as the largest.
inline std::uint64_t code_key(double cell) {
  if (!(cell > 0.0)) return 0;
  if (cell >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(cell);
}

// Python objects for the codes of one text column: one object per distinct
// text, made when first needed. Codes below the decoder's size (all codes
// of a label-encoded column) are found in a table; any other code, which
// only a restored record holds, through the decoder.
class TextObjects {
 public:
  // `missing` (borrowed) stands for NaN cells and codes without a text.
  TextObjects(const seamkit::DecoderMap& decoder, PyObject* missing, std::size_t rows)
      : decoder_(decoder), missing_(missing), table_(std::min(decoder.size(), rows), nullptr) {}

  // The cell's object, borrowed from this, when it has been made already;
  // else null.
  PyObject* known(double value) const {
    if (std::isnan(value)) return missing_;
    const std::uint64_t key = code_key(value);
    return key < table_.size() ? table_[key] : nullptr;
  }

  // Make the object of every code the table holds, so that known() answers
  // for every cell but those with a code beyond it.
  Result<void> make_table() {
    for (std::size_t key = 0; key < table_.size(); ++key) {
      if (table_[key] != nullptr) continue;
      GW_TRY(PyObject * made, resolve(key));
      (void)made;  // kept in the table
    }
    return {};
  }

  // The cell's object, borrowed from this.
  Result<PyObject*> cell(double value) {
    if (PyObject* known_object = known(value)) return known_object;
    return resolve(code_key(value));
  }

 private:
  Result<PyObject*> resolve(std::uint64_t key) {
    PyObject** slot = nullptr;
    if (key < table_.size()) {
      slot = &table_[key];
    } else {
      auto [it, fresh] = others_.try_emplace(key, nullptr);
      if (!fresh) return it->second;
      slot = &it->second;
    }
    auto found = decoder_.find(key);
    if (found == decoder_.end()) {
      *slot = missing_;
    } else {
      GW_TRY(Ref text, new_str(found->second));
      *slot = text.get();
      made_.push_back(std::move(text));
    }
    return *slot;
  }

  const seamkit::DecoderMap& decoder_;
  PyObject* missing_;
  std::vector<PyObject*> table_;  // null: not looked up yet
  std::unordered_map<std::uint64_t, PyObject*, seamkit::KeyedHash> others_;
  std::vector<Ref> made_;
};

}  // namespace py
