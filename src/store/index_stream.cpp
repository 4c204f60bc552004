#include "store/index_stream.h"

#include <utility>

#include "io/files.h"
#include "store/index_reader.h"

namespace zpa {

// Takes the index as the whole decode reads it, counts its "apps" members
// and the rows of the last, and hands on the rows of the member `wanted`
// (counted from 1): once a pass has counted them, the last one, whose rows
// are the index's.
class IndexStream::Counter final : public IndexRows {
 public:
  Counter(const RowFn* row, size_t wanted) : row_(row), wanted_(wanted) {}

  bool TakesAll() const override { return true; }
  bool Head(const StoreIndex&) override {
    ++members;
    rows = 0;
    return true;
  }
  bool Row(const StoreEntry& entry) override {
    ++rows;
    if (row_ && *row_ && members == wanted_) (*row_)(entry);
    return true;
  }

  size_t members = 0;
  int64_t rows = 0;  // of the last member so far

 private:
  const RowFn* row_;
  size_t wanted_;
};

Result<IndexStream> IndexStream::Open(Env& env, std::string path) {
  IndexStream stream;
  stream.env_ = &env;
  stream.name_ = BaseName(path);
  stream.path_ = std::move(path);
  return opened(std::move(stream));
}

Result<IndexStream> IndexStream::Open(IndexText text, std::string name) {
  IndexStream stream;
  stream.text_.emplace(std::move(text));
  stream.name_ = std::move(name);
  return opened(std::move(stream));
}

Result<IndexStream> IndexStream::opened(IndexStream stream) {
  Counter counter(nullptr, 0);
  // A text is kept whole for the passes to come.
  Result<StoreIndex> head = stream.pass(counter, !stream.text_);
  if (!head) return Fail(head.error());
  head->Apps.clear();
  FillIndexDefaults(*head);
  stream.head_ = std::move(*head);
  stream.members_ = counter.members;
  stream.rows_ = counter.rows;
  return stream;
}

Status IndexStream::ForEach(const RowFn& row, bool last) {
  Counter counter(&row, members_);
  Result<StoreIndex> done = pass(counter, !text_ || last);
  if (!done) return Fail(done.error());
  return {};
}

Error IndexStream::decodeError(const Error& cause) const {
  return Error::Wrap("decode " + name_, cause);
}

Result<StoreIndex> IndexStream::pass(Counter& rows, bool release) {
  if (text_) {
    if (given_) return Fail(name_ + " was gone through for the last time");
    std::function<void(size_t)> giveBack;
    if (release) giveBack = [this](size_t done) { text_->Release(done); };
    given_ = release;
    Result<StoreIndex> decoded = DecodeIndexText(text_->view(), std::move(giveBack), &rows);
    if (!decoded) return Fail(decodeError(decoded.error()));
    return decoded;
  }
  Result<StoreIndex> decoded = Fail("");
  {
    Result<IndexText> text = IndexText::Read(*env_, path_);
    if (!text) return Fail(text.error());
    if (!text->complete()) {
      // It grew while it was read: read whole, as ReadStoreIndex reads it.
      Result<std::string> whole = ReadRegularFile(*env_, path_);
      if (!whole) return Fail(whole.error());
      decoded = DecodeIndexText(*whole, {}, &rows);
      if (!decoded) return Fail(decodeError(decoded.error()));
      return decoded;
    }
    decoded = DecodeIndexText(text->view(), [&](size_t done) { text->Release(done); }, &rows);
    if (decoded) return decoded;
  }
  // The message may look back at text given back: it is worded from the
  // file read again whole, as ReadStoreIndex words it.
  Result<std::string> again = ReadRegularFile(*env_, path_);
  if (!again) return Fail(again.error());
  Counter none(nullptr, 0);
  Result<StoreIndex> worded = DecodeIndexText(*again, {}, &none);
  return Fail(decodeError(worded ? decoded.error() : worded.error()));
}

}  // namespace zpa
