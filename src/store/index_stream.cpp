#include "store/index_stream.h"

#include <optional>

#include "io/files.h"
#include "store/index_reader.h"
#include "store/index_text.h"

namespace zpa {

namespace {

class RowsTo final : public IndexRows {
 public:
  explicit RowsTo(const std::function<Status(const StoreEntry&)>& each) : each_(each) {}
  bool Head(const StoreIndex&) override { return true; }
  bool Row(const StoreEntry& row) override {
    Status s = each_(row);
    if (!s) failure_ = s.error();
    return s.has_value();
  }
  const std::optional<Error>& Failure() const { return failure_; }

 private:
  const std::function<Status(const StoreEntry&)>& each_;
  std::optional<Error> failure_;
};

}  // namespace

Status StreamIndexRows(Env& env, const std::string& indexPath,
                       const std::function<Status(const StoreEntry& row)>& row) {
  Result<IndexText> text = IndexText::Read(env, indexPath);
  if (!text) return Fail(text.error());
  if (!text->complete()) return Fail(BaseName(indexPath) + " grew while it was read");
  RowsTo rows(row);
  bool stopped = false;
  Result<StoreIndex> decoded =
      DecodeIndexText(text->view(), [&](size_t done) { text->Release(done); }, &rows, &stopped);
  if (rows.Failure()) return Fail(*rows.Failure());
  if (decoded) return {};
  // The message may look back at text already given back: it is worded
  // from the whole file, read again.
  Result<std::string> again = ReadRegularFile(env, indexPath);
  if (!again) return Fail(again.error());
  Result<StoreIndex> whole = DecodeStoreIndex(*again);
  return FailWrap("decode " + BaseName(indexPath), whole ? decoded.error() : whole.error());
}

}  // namespace zpa
