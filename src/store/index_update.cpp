// The update of index.json with the rows of one entry or of several: streamed
// from a sorted index as it is decoded, or else made on the whole index read.
#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/files.h"
#include "io/whole_file.h"
#include "store/index.h"
#include "store/index_reader.h"
#include "store/index_text.h"
#include "store/index_writer.h"
#include "store/layout.h"
#include "work/file_sink.h"

namespace zpa {

void FillIndexDefaults(StoreIndex& index) {
  if (index.Schema == 0) index.Schema = 1;
  if (index.Name.empty()) index.Name = std::string(kDefaultStoreName);
}

void SortRowsByID(std::vector<StoreEntry>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const StoreEntry& a, const StoreEntry& b) { return a.ID < b.ID; });
}

namespace {

// A check that lets every row pass.
const StoreRowCheck kAnyRow = [](const StoreEntry&) -> Status { return {}; };

// The update of an index, made on its rows in ID order as they come: each is
// shown to the check, then written, with the row of the entry of its ID in
// its place (every row of that ID) or, for an entry whose ID no row has,
// before the first row that sorts after it (or last). Rows out of order stop
// it. The entries are sorted by ID, none twice.
class StreamedUpdate final : public IndexRows {
 public:
  // `updatedAt` is the time the new index is updated at, as it is written.
  StreamedUpdate(std::span<const StoreEntry> entries, const StoreRowCheck& check, TextSink sink,
                 std::string updatedAt)
      : entries_(entries),
        updates_(entries.size()),
        check_(check),
        sink_(std::move(sink)),
        updatedAt_(std::move(updatedAt)) {}

  bool Head(const StoreIndex& head) override {
    StoreIndex fields;
    fields.Schema = head.Schema;
    fields.Name = head.Name;
    FillIndexDefaults(fields);
    fields.UpdatedAt = updatedAt_;
    out_.emplace(fields, sink_);
    return true;
  }

  bool Row(const StoreEntry& row) override {
    if (anyRow_ && row.ID < lastID_) return false;
    anyRow_ = true;
    lastID_.assign(row.ID);
    // After a failure the rest is only checked, as the general way checks
    // every row before it writes.
    if (checkFailed_) return true;
    if (Status s = check_(row); !s) {
      checkFailed_ = s.error();
      return true;
    }
    // The entries that sort before the row go before it, but for those that
    // took the place of earlier rows.
    for (; next_ < entries_.size() && entries_[next_].ID < row.ID; ++next_) {
      if (!updates_[next_].Replaced) writeEntry(entries_[next_]);
    }
    if (next_ < entries_.size() && entries_[next_].ID == row.ID) {
      StoreIndexUpdate& update = updates_[next_];
      if (!update.Replaced && row.Package) update.PreviousSize = row.Package->Size;
      update.Replaced = true;
      writeEntry(entries_[next_]);
      return true;
    }
    write(row);
    return true;
  }

  // Whether the rows began, so that the head was written.
  bool Started() const { return out_.has_value(); }

  Result<std::vector<StoreIndexUpdate>> Finish() {
    if (checkFailed_) return Fail(*checkFailed_);
    for (; next_ < entries_.size(); ++next_) {
      if (!updates_[next_].Replaced) writeEntry(entries_[next_]);
    }
    if (!writeFailed_) {
      if (Status s = out_->Finish(); !s) writeFailed_ = s.error();
    }
    if (writeFailed_) return Fail(*writeFailed_);
    return std::move(updates_);
  }

 private:
  void write(const StoreEntry& row) {
    if (writeFailed_) return;
    if (Status s = out_->Row(row); !s) writeFailed_ = s.error();
  }
  // An entry as its index row: without the package, which its detail file
  // names.
  void writeEntry(const StoreEntry& entry) {
    if (!entry.Package) return write(entry);
    StoreEntry row = entry;
    row.Package.reset();
    write(row);
  }

  std::span<const StoreEntry> entries_;
  std::vector<StoreIndexUpdate> updates_;  // one per entry
  size_t next_ = 0;                        // the first entry not yet passed
  const StoreRowCheck& check_;
  TextSink sink_;
  const std::string updatedAt_;
  std::optional<IndexWriter> out_;
  bool anyRow_ = false;
  std::string lastID_;
  std::optional<Error> checkFailed_;
  std::optional<Error> writeFailed_;
};

// Stages the update of the index at `indexPath` from the rows `feed` hands
// to it (head first), or gives none when `feed` returns false.
Result<std::optional<StagedIndexRows>> stageRows(Env& env, const std::string& indexPath,
                                                 std::span<const StoreEntry> entries,
                                                 const StoreRowCheck& check,
                                                 const std::function<bool(StreamedUpdate&)>& feed) {
  Result<StagedFile> staged = StagedFile::Create(env, indexPath, StagedFilePrefix(indexPath));
  if (!staged) return Fail(staged.error());
  FileSink sink(staged->file());
  StreamedUpdate rows(
      entries, check, [&](std::string_view piece) { return sink.Write(piece); },
      FormatLocalTime(env, env.Now()));
  if (!feed(rows)) return std::nullopt;
  Result<std::vector<StoreIndexUpdate>> updates = rows.Finish();
  if (!updates) return Fail(updates.error());
  if (Status s = sink.Flush(); !s) return Fail(s.error());
  return StagedIndexRows{std::move(*updates), std::move(*staged)};
}

// The update streamed from a sorted index as it is decoded, or none where the
// general way must take it: no index, one that grew while read, a decoding
// error (which that way words), rows out of order or fields after them.
Result<std::optional<StagedIndexRows>> streamIndexUpdate(Env& env, const std::string& indexPath,
                                                         std::span<const StoreEntry> entries,
                                                         const StoreRowCheck& check) {
  Result<IndexText> text = IndexText::Read(env, indexPath);
  if (!text || !text->complete()) return std::nullopt;
  return stageRows(env, indexPath, entries, check, [&](StreamedUpdate& rows) {
    bool stopped = false;
    Result<StoreIndex> decoded =
        DecodeIndexText(text->view(), [&](size_t done) { text->Release(done); }, &rows, &stopped);
    return decoded && !stopped && rows.Started();
  });
}

}  // namespace

Result<StoreIndex> ReadStoreIndex(Env& env, const std::string& indexPath) {
  Result<IndexText> text = IndexText::Read(env, indexPath);
  if (!text) {
    if (!text.error().IsNotFound()) return Fail(text.error());
    StoreIndex fresh;
    FillIndexDefaults(fresh);
    return fresh;
  }
  Result<StoreIndex> decoded = Fail(std::string(kIndexFileName) + " grew while it was read");
  if (text->complete()) {
    decoded = DecodeIndexText(text->view(), [&](size_t done) { text->Release(done); });
  }
  if (!decoded) {
    // The message may look back at text already given back: read it again,
    // whole.
    Result<std::string> again = ReadRegularFile(env, indexPath);
    if (!again) return Fail(again.error());
    decoded = DecodeStoreIndex(*again);
  }
  if (!decoded) return FailWrap("decode " + BaseName(indexPath), decoded.error());
  FillIndexDefaults(*decoded);
  return decoded;
}

Result<StagedIndexRows> StageStoreIndexRows(Env& env, const std::string& indexPath,
                                            std::span<const StoreEntry> entries,
                                            const StoreRowCheck& check) {
  Result<std::optional<StagedIndexRows>> streamed =
      streamIndexUpdate(env, indexPath, entries, check);
  if (!streamed) return Fail(streamed.error());
  if (*streamed) return std::move(**streamed);

  // The general way: the whole index read, every row checked in the order
  // it is listed, then the rows sorted by ID, stably, and updated as a
  // sorted index is.
  Result<StoreIndex> index = ReadStoreIndex(env, indexPath);
  if (!index) return Fail(index.error());
  for (const StoreEntry& row : index->Apps) {
    if (Status s = check(row); !s) return Fail(s.error());
  }
  SortRowsByID(index->Apps);
  Result<std::optional<StagedIndexRows>> staged =
      stageRows(env, indexPath, entries, kAnyRow, [&](StreamedUpdate& rows) {
        rows.Head(*index);
        for (const StoreEntry& row : index->Apps) rows.Row(row);
        return true;
      });
  if (!staged) return Fail(staged.error());
  return std::move(**staged);
}

Result<StagedIndexUpdate> StageStoreIndexUpdate(Env& env, const std::string& indexPath,
                                                const StoreEntry& entry,
                                                const StoreRowCheck& check) {
  Result<StagedIndexRows> staged =
      StageStoreIndexRows(env, indexPath, std::span<const StoreEntry>(&entry, 1), check);
  if (!staged) return Fail(staged.error());
  return StagedIndexUpdate{staged->Updates.front(), std::move(staged->Staged)};
}

Result<StoreIndexUpdate> updateStoreIndex(Env& env, const std::string& indexPath,
                                          const StoreEntry& entry) {
  Result<StagedIndexUpdate> staged = StageStoreIndexUpdate(env, indexPath, entry, kAnyRow);
  if (!staged) return Fail(staged.error());
  if (Status s = staged->Staged.Commit(); !s) return Fail(s.error());
  return staged->Update;
}

}  // namespace zpa
