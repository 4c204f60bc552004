/*
 * Writes index.json as a stream. The writer opens the object, writes the head's fields in table
 * order, and opens the rows' array where the rows' field stands. Each row is appended to a buffer,
 * which goes to the sink once it reaches a piece. Finish closes both and sends the rest. Whole
 * texts, strings and replaced files are built on this, and detail files are staged whole.
 */
#include "store/index_writer.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "io/files.h"
#include "io/whole_file.h"
#include "store/entry_fields.h"
#include "work/file_sink.h"

namespace zpa {

IndexWriter::IndexWriter(const StoreIndex& head, TextSink sink) : sink_(std::move(sink)) {
  w_.BeginObject();
  for (const IndexField& f : kIndexFields) {
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          // The rows' member writes only its key and an open array; the rows come through Row.
          if constexpr (std::is_same_v<Member, std::vector<StoreEntry> StoreIndex::*>) {
            w_.Key(f.key);
            w_.BeginArray();
          } else {
            WriteField(w_, f.key, head, member, f.always);
          }
        },
        f.member);
  }
}

Status IndexWriter::Row(const StoreEntry& row) {
  WriteEntryObject(w_, row);
  // Text below a piece stays buffered; at 1 MiB or more it all goes at once.
  if (w_.str().size() < kPiece) return {};
  Status s = sink_(w_.str());
  // Cleared even when the sink failed; the failure is returned.
  w_.ClearText();
  return s;
}

Status IndexWriter::Finish() {
  w_.EndArray();
  w_.EndObject();
  // The last piece can be of any size, and is sent even if empty.
  return sink_(w_.str() + "\n");
}

Status WriteIndexText(const StoreIndex& index, TextSink sink) {
  IndexWriter out(index, std::move(sink));
  for (const StoreEntry& app : index.Apps) {
    if (Status s = out.Row(app); !s) return s;
  }
  return out.Finish();
}

std::string EncodeStoreIndex(const StoreIndex& index) {
  std::string text;
  (void)WriteIndexText(index, [&](std::string_view piece) -> Status {
    text += piece;
    return {};
  });
  // Finish always ends with "\n", so the text is never empty here.
  text.pop_back();  // the final line feed
  return text;
}

Status writeStoreJSON(Env& env, const std::string& path, const StoreIndex& index) {
  return ReplaceFile(env, path, StagedFilePrefix(path), [&](File& f) {
    // Through a sink that has the system write back as it goes: a large
    // index is then mostly on disk by the time it is synced.
    FileSink sink(f);
    Status s = WriteIndexText(index, [&](std::string_view piece) { return sink.Write(piece); });
    // Flushed only after every piece was written.
    return s ? sink.Flush() : s;
  });
}

Result<StagedFile> StageStoreEntryFile(Env& env, const std::string& path, const StoreEntry& entry) {
  // The encoded entry with a final line feed, staged to be committed as a whole.
  return StageFileWithData(env, path, EncodeStoreEntry(entry) + "\n");
}

Status writeStoreJSON(Env& env, const std::string& path, const StoreEntry& entry) {
  Result<StagedFile> staged = StageStoreEntryFile(env, path, entry);
  if (!staged) return Fail(staged.error());
  return staged->Commit();
}

}  // namespace zpa
