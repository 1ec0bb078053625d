/*
 * Ranks the distinct texts of a column through an ordered map, then turns every row's text into
 * its rank. The column form writes those codes into the matrix and keeps the maps for both
 * directions.
 */
#include "reference/label_encode.hpp"

#include <cstdint>
#include <map>
#include <optional>

#include "float_bits.hpp"

namespace gw_ref {

seamkit::LabelCodes label_encode(std::span<const std::string> texts) {
  // std::string orders its bytes as unsigned, a prefix first.
  std::map<std::string, std::optional<std::uint64_t>> codes;
  for (const std::string& text : texts) codes.emplace(text, std::nullopt);
  std::uint64_t next = 0;
  // Ranks can be given only once every text is in the map: "b", "a", "b" becomes 1, 0, 1 when none
  // is a marker.
  for (auto& [text, code] : codes)
    if (!seamkit::is_marker(text)) code = next++;
  seamkit::LabelCodes out;
  for (const std::string& text : texts) {
    const auto& code = codes.at(text);
    out.codes.push_back(code ? static_cast<double>(*code) : gapwright::quiet_nan);
  }
  for (const auto& [text, code] : codes) out.encoder.emplace(text, code);
  return out;
}

seamkit::EncodingInfo encode_text_columns(std::span<const TextColumn> columns,
                                          gapwright::Matrix& matrix) {
  seamkit::EncodingInfo info;
  for (const TextColumn& column : columns) {
    seamkit::LabelCodes coded = label_encode(column.texts);
    for (std::size_t r = 0; r < column.texts.size(); ++r)
      matrix.at(r, column.column) = coded.codes[r];
    seamkit::DecoderMap decoder;
    // Markers have no code to decode from, so they stay in the encoder alone. This loop must run
    // before the encoder is moved out below.
    for (const auto& [text, code] : coded.encoder)
      if (code) decoder.emplace(*code, text);
    info.columns.push_back(column.column);
    info.encoders.emplace(column.column, std::move(coded.encoder));
    info.decoders.emplace(column.column, std::move(decoder));
  }
  return info;
}

}  // namespace gw_ref
