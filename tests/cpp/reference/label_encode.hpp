#pragma once
// The plain forms of encoding/label_encode.cpp and encoding/column_store.cpp:
// every row's text encoded on its own through an ordered map, where the fast
// paths encode each distinct entry once and sort only the distinct texts.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "encoding/encoding_info.hpp"
#include "encoding/label_encode.hpp"
#include "matrix.hpp"

namespace gw_ref {

// Every distinct non-marker text gets its rank in byte order (0, 1, ...);
// markers get NaN and no code.
seamkit::LabelCodes label_encode(std::span<const std::string> texts);

struct TextColumn {
  std::size_t column = 0;
  std::vector<std::string> texts;  // one per row
};

// Each column's codes written into its column of the matrix, and the maps of
// every column.
seamkit::EncodingInfo encode_text_columns(std::span<const TextColumn> columns,
                                          gapwright::Matrix& matrix);

}  // namespace gw_ref
