// The records of a store directory (index.json and one detail file per app)
// and what is done with them: the entry rules (entry_rules.cpp), reading
// (index_reader, index_text, and row by row index_stream), writing
// (index_writer), the update of the index with the rows of one entry or of
// several (index_update.cpp) and its time stamp (local_time.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/env.h"
#include "io/whole_file.h"

namespace zpa {

// The display title of a store whose index names none.
inline constexpr std::string_view kDefaultStoreName = "Zorva 应用";

// The package file of an entry, as listed in its detail file.
struct StorePackageRef {
  std::string Path;  // relative to the store directory
  std::string SHA256;
  int64_t Size = 0;
};

// One app: the content of a detail file and, without Package, an index row.
struct StoreEntry {
  int64_t Schema = 0;
  std::string ID;         // the store id, key of the index row
  std::string PackageID;  // the manifest id, which names the entry's files
  std::string Name;
  std::string Summary;
  std::string Category;
  std::string Version;
  std::string Author;
  std::string Developer;
  std::vector<std::string> Architectures;
  std::string Icon;
  std::string Detail;
  std::string Introduction;
  std::optional<StorePackageRef> Package;
};

// The content of index.json.
struct StoreIndex {
  int64_t Schema = 0;
  std::string Name;
  std::string UpdatedAt;
  std::vector<StoreEntry> Apps;
};

// Checks one text of an entry: trimmed, required or not, UTF-8, at most
// `maximum` characters.
Status validateStoreText(std::string_view label, std::string_view value, size_t maximum,
                         bool required);
Status validateStoreEntry(const StoreEntry& entry);

// The first row whose ID equals `id` byte for byte, or nullptr.
const StoreEntry* findStoreEntry(const std::vector<StoreEntry>& rows, std::string_view id);

struct StoreIndexUpdate {
  bool Replaced = false;
  int64_t PreviousSize = 0;  // size in the replaced row's package reference, or 0
};

// The defaults of an index's own fields: schema 0 becomes 1, an empty name
// the default title.
void FillIndexDefaults(StoreIndex& index);
// Sorts rows by ID, stably: rows with one ID keep their order.
void SortRowsByID(std::vector<StoreEntry>& rows);

// Reads and decodes index.json at `indexPath`. A missing file gives a new
// index; schema 0 becomes 1 and an empty name the default title. A decoding
// failure reads "decode index.json: <cause>"; other read errors are unchanged.
// Only a regular file of its own is read (File::OpenRegular): a FIFO, device
// or link fails at once with "<path> is not a regular file".
Result<StoreIndex> ReadStoreIndex(Env& env, const std::string& indexPath);

// Reads index.json at `indexPath` (a missing file starts a new index), puts
// the entry's row in place of every row with its ID or appends it, sorts the
// rows by ID and writes the index back whole: StageStoreIndexUpdate with no
// check, committed at once. The import stages the same update instead, so
// that its new index is ready before the entry's files are written and is
// still put in place last.
Result<StoreIndexUpdate> updateStoreIndex(Env& env, const std::string& indexPath,
                                          const StoreEntry& entry);

// Shown each listed row before an update; its first failure stops the update.
// It must only look: a row may be shown to it more than once.
using StoreRowCheck = std::function<Status(const StoreEntry& row)>;

// An update of index.json written beside it, put in place by
// Staged.Commit() and removed if dropped before.
struct StagedIndexUpdate {
  StoreIndexUpdate Update;
  StagedFile Staged;
};

// Reads index.json at `indexPath` as ReadStoreIndex does, shows every row to
// `check` in order (a decoding error comes before any failure of the check),
// and stages the index updateStoreIndex would give. A sorted index is read a row
// at a time and written as it is read, never held in memory whole.
Result<StagedIndexUpdate> StageStoreIndexUpdate(Env& env, const std::string& indexPath,
                                                const StoreEntry& entry,
                                                const StoreRowCheck& check);

// An update of index.json with the rows of several entries, staged beside
// it: what each entry's row did, in the order of the entries.
struct StagedIndexRows {
  std::vector<StoreIndexUpdate> Updates;
  StagedFile Staged;
};

// StageStoreIndexUpdate with the rows of `entries`, sorted by ID with no ID
// twice, in one pass over the index: the index that updating it with each
// entry in turn would give (an entry's package reference is left out of its
// row, as in a detail file's row), with a cost that grows with the rows and
// the entries, not with their product.
Result<StagedIndexRows> StageStoreIndexRows(Env& env, const std::string& indexPath,
                                            std::span<const StoreEntry> entries,
                                            const StoreRowCheck& check);

// Writes the record's JSON text and a final line feed to `path`, mode 0644,
// through a temporary file in the same directory that is flushed and renamed
// over the target.
Status writeStoreJSON(Env& env, const std::string& path, const StoreIndex& index);
Status writeStoreJSON(Env& env, const std::string& path, const StoreEntry& entry);
// The detail file's text for `entry`, staged beside `path`, not yet in place.
Result<StagedFile> StageStoreEntryFile(Env& env, const std::string& path, const StoreEntry& entry);

// The JSON texts without the final line feed.
std::string EncodeStoreIndex(const StoreIndex& index);
std::string EncodeStoreEntry(const StoreEntry& entry);

// Decodes the text of index.json: keys matched exactly or else without regard
// to letter case, unknown keys skipped, nothing but white space after the value.
Result<StoreIndex> DecodeStoreIndex(std::string_view data);
// Decodes one row by the rules of index.json's rows, given as a document of
// its own (a detail file): its fields are named without "apps." in errors.
Result<StoreEntry> DecodeStoreRow(std::string_view data);

// RFC 3339 in the local time zone (as `env` tells it) with whole seconds:
// "2026-12-16T13:05:00+01:00", or "...Z" when the local offset is zero.
std::string FormatLocalTime(Env& env, std::time_t t);

}  // namespace zpa
