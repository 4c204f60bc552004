/*
 * Reads, decodes and judges the detail files that a store's rows name. ReadDetail turns the bytes
 * a DetailReader gives into a DetailRead. DetailCache keeps one DetailRead per relative path, so
 * each file is read once per cache. CheckRowDetailName, JudgeRowDetail and DisagreementLine turn a
 * row and its read into the lines catalog check prints.
 */
#include "store/detail_file.h"

#include "core/text.h"
#include "io/bounded_read.h"
#include "io/files.h"
#include "manifest/paths.h"
#include "store/entry_fields.h"
#include "store/layout.h"

namespace zpa {

Result<StoreEntry> DecodeStoreDetail(std::string_view text) {
  std::string_view body = TrimSpace(text);
  if (body.empty() || body.front() != '{') return Fail("a detail file holds one JSON object");
  // Read by the rules of index.json first: syntax errors come with their
  // line and column, and members the index knows by name ("updatedAt",
  // "apps") must decode as the index's, their errors first.
  Result<StoreIndex> alone = DecodeStoreIndex(text);
  if (!alone) return Fail(alone.error());
  // Then as a row, by the very rules index.json's rows obey.
  return DecodeStoreRow(text);
}

bool IsDetailFile(const DetailRead& read, std::string_view name) {
  return read.Entry && read.Entry->Detail == name && validateStoreEntry(*read.Entry).has_value();
}

DetailReader StoreDetailReader(Env& env, std::string storeDir) {
  // env is captured by reference, so it must outlive the reader and any DetailCache built on it.
  // The path is cleaned before it is joined, so a path leaving the store fails before any read.
  return [&env, dir = std::move(storeDir)](const std::string& rel) -> Result<std::string> {
    if (Result<std::string> clean = CleanPackagePath(rel); !clean) return Fail(clean.error());
    return ReadBounded(env, JoinPath(dir, rel), static_cast<uint64_t>(kDetailFileMax));
  };
}

DetailCache::DetailCache(Env& env, std::string storeDir)
    : reader_(StoreDetailReader(env, std::move(storeDir))) {}

const DetailRead& DetailCache::Get(const std::string& rel) {
  auto found = reads_.find(rel);
  if (found != reads_.end()) return found->second;
  // A failed read is cached too, so a second Get of the same path returns the same problem without
  // reading again. The returned reference stays valid because std::map does not move its elements
  // on insert.
  return reads_[rel] = ReadDetail(reader_, rel);
}

DetailRead ReadDetail(const DetailReader& reader, const std::string& rel, std::string* text) {
  DetailRead read;
  Result<std::string> data = reader(rel);
  // The caller names the file before the problem.
  const auto tooLarge = [] { return "larger than " + std::to_string(kDetailFileMax) + " bytes"; };
  if (!data) {
    read.Missing = data.error().IsNotFound();
    read.Problem = data.error().Is(ErrorKind::TooLarge) ? tooLarge() : data.error().message();
    return read;
  }
  // A reader may give one byte more than kDetailFileMax, so the length is checked here as well.
  // With a limit of N, a text of N+1 bytes fails with the same message as a reader's TooLarge
  // error.
  if (static_cast<int64_t>(data->size()) > kDetailFileMax) {
    read.Problem = tooLarge();
    return read;
  }
  Result<StoreEntry> entry = DecodeStoreDetail(*data);
  // The text is handed out even when decoding fails, and only after the decode has used it.
  if (text) *text = std::move(*data);
  if (!entry) {
    read.Problem = entry.error().message();
    return read;
  }
  read.Entry = std::move(*entry);
  return read;
}

std::vector<std::string_view> DifferingFields(const StoreEntry& row, const StoreEntry& detail) {
  std::vector<std::string_view> keys;
  // The numbers, then the texts, then the lists, each in table order.
  auto differ = [&]<typename Value>(Value StoreEntry::*) {
    for (const EntryField& f : kEntryFields) {
      if (auto m = std::get_if<Value StoreEntry::*>(&f.member); m && row.**m != detail.**m) {
        keys.push_back(f.key);
      }
    }
  };
  // The null pointers only select Value and are never dereferenced.
  differ(static_cast<int64_t StoreEntry::*>(nullptr));
  differ(static_cast<std::string StoreEntry::*>(nullptr));
  differ(static_cast<std::vector<std::string> StoreEntry::*>(nullptr));
  return keys;
}

Status CheckRowDetailName(const StoreEntry& row) {
  if (row.Detail.empty()) return Fail("the row names no detail file");
  if (row.Detail == kIndexFileName) return Fail("the row names index.json as its detail file");
  return {};
}

Result<const StoreEntry*> JudgeRowDetail(const StoreEntry& row, const DetailRead& read) {
  const std::string name = "detail file " + row.Detail;
  if (read.Missing) return Fail(name + " is missing");
  if (!read.Entry) return Fail(name + ": " + read.Problem);
  // A decoded file that breaks the entry rules gets the file name in front of the rule's message.
  if (Status s = validateStoreEntry(*read.Entry); !s) return FailWrap(name, s.error());
  return &*read.Entry;
}

std::string DisagreementLine(const StoreEntry& row, const StoreEntry& detail) {
  std::string keys;
  for (std::string_view key : DifferingFields(row, detail)) {
    keys += (keys.empty() ? "" : ", ") + std::string(key);
  }
  // Example: if name and icon differ, the line reads "detail file demo.app.json disagrees with the
  // row on name, icon".
  if (keys.empty()) return "";
  return "detail file " + row.Detail + " disagrees with the row on " + keys;
}

}  // namespace zpa
