// The reading of index.json: its text decoded straight from the JSON
// reader's events into the records, all rows kept or handed on one at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/error.h"
#include "store/index.h"

namespace zpa {

// Where a decoder hands the rows of an index it does not keep.
class IndexRows {
 public:
  virtual ~IndexRows() = default;
  // The fields before the rows, once the rows begin. False stops decoding.
  virtual bool Head(const StoreIndex& head) = 0;
  // One whole row, whose memory is reused for the next. False stops decoding.
  virtual bool Row(const StoreEntry& row) = 0;
};

// Decodes the text of index.json; `release` as for json::Lexer::OnProgress.
// Given `rows`, the rows are handed to it instead of kept; the result then
// holds at most one, and is of no use if the decoder stopped (`stopped`).
Result<StoreIndex> DecodeIndexText(std::string_view data, std::function<void(size_t)> release,
                                   IndexRows* rows = nullptr, bool* stopped = nullptr);

}  // namespace zpa
