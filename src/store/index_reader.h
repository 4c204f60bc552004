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
  // Whether it takes every index the whole decode reads, so that only a
  // false from Head or Row stops decoding: a null row is handed on as an
  // empty row, fields of the index after the rows are decoded where they
  // stand, and each "apps" member (null too) calls Head, its rows replacing
  // those of an earlier one (a member given twice, which no tool writes).
  // Otherwise decoding stops at a null row or a field after the rows, and a
  // null "apps" calls nothing.
  virtual bool TakesAll() const { return false; }
};

// Decodes the text of index.json; `release` as for json::Lexer::OnProgress.
// Given `rows`, the rows are handed to it instead of kept; the result then
// holds at most one, and is of no use if the decoder stopped (`stopped`).
Result<StoreIndex> DecodeIndexText(std::string_view data, std::function<void(size_t)> release,
                                   IndexRows* rows = nullptr, bool* stopped = nullptr);

}  // namespace zpa
