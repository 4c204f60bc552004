// The writing of index.json and detail files: index.json streamed a row at a
// time, each file replaced whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "codec/json.h"
#include "core/error.h"
#include "store/index.h"

namespace zpa {

// Where the text of an index goes, piece by piece.
using TextSink = std::function<Status(std::string_view)>;

// Writes index.json to a sink a row at a time, in pieces of about a
// megabyte, never holding its whole text.
class IndexWriter {
 public:
  // Writes the fields before the rows; `head`'s own rows are not written.
  IndexWriter(const StoreIndex& head, TextSink sink);
  Status Row(const StoreEntry& row);
  // The end of the rows and of the object, and a final line feed.
  Status Finish();

 private:
  static constexpr size_t kPiece = 1 << 20;
  json::Writer w_;
  TextSink sink_;
};

// Writes `index`, its rows included, and a final line feed.
Status WriteIndexText(const StoreIndex& index, TextSink sink);

}  // namespace zpa
