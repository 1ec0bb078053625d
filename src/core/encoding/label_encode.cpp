#include "encoding/label_encode.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>

#include "errors.hpp"
#include "float_bits.hpp"
#include "parallel.hpp"

namespace seamkit {

bool is_marker(std::string_view text) { return text == "nan" || text == "NaN" || text == "<NA>"; }

LabelCodes label_encode_entries(std::span<const std::string_view> entries) {
  // One hash lookup per entry: each entry learns the id of its distinct
  // text, and only the distinct texts are sorted. The codes are the same as
  // when sorting every entry, since equal texts are identical.
  std::unordered_map<std::string_view, std::size_t, KeyedHash, std::equal_to<>> ids;
  ids.reserve(std::min<std::size_t>(entries.size(), 1024));
  std::vector<std::string_view> distinct;
  std::vector<std::size_t> id_of_entry(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [it, fresh] = ids.try_emplace(entries[i], distinct.size());
    if (fresh) distinct.push_back(entries[i]);
    id_of_entry[i] = it->second;
  }
  decltype(ids)().swap(ids);  // the ids are spent; free them before the maps grow

  // Distinct texts are unique, so plain byte order is a total order and the
  // unstable sort cannot change the outcome. string_view compares bytes as
  // unsigned, a prefix first.
  std::vector<std::size_t> order(distinct.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  gapwright::par::sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return distinct[a] < distinct[b]; });

  std::vector<std::optional<std::uint64_t>> code_of_id(distinct.size());
  std::uint64_t next = 0;
  for (std::size_t id : order) {
    if (!is_marker(distinct[id])) code_of_id[id] = next++;
  }

  LabelCodes out;
  out.encoder.reserve(distinct.size());
  for (std::size_t id = 0; id < distinct.size(); ++id)
    out.encoder.emplace(std::string(distinct[id]), code_of_id[id]);

  out.codes.resize(entries.size());
  gapwright::par::for_ranges(entries.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& code = code_of_id[id_of_entry[i]];
      out.codes[i] = code ? static_cast<double>(*code) : gapwright::quiet_nan;
    }
  });
  return out;
}

DecoderMap invert(const EncoderMap& encoder) {
  DecoderMap decoder;
  decoder.reserve(encoder.size());
  for (const auto& [text, code] : encoder) {
    if (code) decoder.emplace(*code, text);
  }
  return decoder;
}

}  // namespace seamkit
