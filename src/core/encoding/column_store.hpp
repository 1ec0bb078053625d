#pragma once
// Assembling the data matrix from columns read one at a time.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "encoding/encoding_info.hpp"
#include "large_memory.hpp"
#include "matrix.hpp"

namespace seamkit {

// Number of cells of a rows x cols matrix. Throws InternalFailure when the
// count or its byte size cannot be represented.
std::size_t cell_count(std::size_t rows, std::size_t cols);

// A zero-filled rows x cols matrix (std::bad_alloc when memory is short).
gapwright::Matrix make_matrix(std::size_t rows, std::size_t cols);

// Write the numbers of one column into column `column` of the matrix.
void write_column(gapwright::Matrix& matrix, std::size_t column, std::span<const double> numbers);

// A row's entry index; a column of a million rows holds 8 MB of them,
// written once as the column is read.
using EntryRows = gapwright::LargeVector<std::size_t>;

// A text column as entries and the entry of every row. Rows that hold the
// same object share an entry, so per-text work is done once per entry; two
// entries may still hold equal texts. The texts are viewed, not owned.
struct EntryColumn {
  std::size_t column = 0;
  std::vector<std::string_view> entries;
  EntryRows rows;  // one entry index per row
};

// Encode the entry columns (ascending by column) into the matrix in parallel
// and collect their maps.
EncodingInfo encode_entry_columns(std::span<const EntryColumn> columns, gapwright::Matrix& matrix);

}  // namespace seamkit
