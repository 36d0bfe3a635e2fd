#pragma once

// Store-private: the program's side of the reader's answers, turned back into columns and values.

#include <string>
#include <vector>

#include "../Backend.h"
#include "../Value.h"
#include "../reader/ReaderProtocol.h"

namespace store::detail {

/// The columns of a kColumns answer; false when the answer is malformed.
bool decodeColumns(const std::string& answer, std::vector<ColumnInfo>* columns);

/// Decodes the next row of a kRows answer; false when its bytes are malformed.
bool decodeRow(reader::PayloadReader& r, size_t columns, std::vector<Value>& row);

}  // namespace store::detail
