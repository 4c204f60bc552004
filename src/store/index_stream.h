// The rows of a store's index.json handed on one at a time as they are
// decoded, for the verbs that go through every row without keeping them: the
// text goes back to the system as decoding passes it and each row's memory is
// reused for the next, so a large index never stands in memory whole, as text
// or as records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "io/env.h"
#include "store/index.h"
#include "store/index_text.h"

namespace zpa {

// An index read through once, to learn that it decodes, before any row is
// handed on: a verb never acts on the first rows of an index that turns out
// damaged further on. Then each pass hands on every row.
class IndexStream {
 public:
  using RowFn = std::function<void(const StoreEntry& row)>;

  // Reads index.json at `path` through once, handing on nothing. Only a
  // regular file of its own is read. Fails as ReadListedIndex does: with the
  // error of opening it (IsNotFound when there is none), or "decode
  // index.json: <cause>" in the words of a whole decode.
  static Result<IndexStream> Open(Env& env, std::string path);
  // The same of a text already read (the body of a fetch); `name` names the
  // file in the failure.
  static Result<IndexStream> Open(IndexText text, std::string name);

  // The index's own fields, without its rows, filled in as ReadStoreIndex
  // fills them.
  const StoreIndex& Head() const { return head_; }
  // The number of rows.
  int64_t Rows() const { return rows_; }

  // Hands `row` every row in order, the rows ReadStoreIndex would list. A
  // file is read again for each pass (and fails as Open does should it no
  // longer decode). A text is gone through again, until a pass with `last`,
  // which gives back its pages as it passes them.
  Status ForEach(const RowFn& row, bool last = false);

 private:
  class Counter;
  IndexStream() = default;
  static Result<IndexStream> opened(IndexStream stream);
  Result<StoreIndex> pass(Counter& rows, bool release);
  Error decodeError(const Error& cause) const;

  Env* env_ = nullptr;  // with the file's path; or else the text
  std::string path_;
  std::optional<IndexText> text_;
  bool given_ = false;  // the text's pages are given back
  std::string name_;
  StoreIndex head_;
  int64_t rows_ = 0;
  size_t members_ = 0;  // "apps" members: the rows of the last one count
};

}  // namespace zpa
