// Detail files as the catalog verbs read them: decoded with the rules of the
// index's rows, read when needed or once per run (DetailCache), and compared
// with the row that names them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/env.h"
#include "package/format.h"
#include "store/index.h"

namespace zpa {

// The most bytes of a detail file: it is small, and anything larger is not
// one of ours.
inline constexpr int64_t kDetailFileMax = maxPackageMetadataSize;
// The largest icon a store takes: an import holds it in memory, within the
// limit of the package metadata.
inline constexpr int64_t kIconFileMax = maxPackageMetadataSize;

// Decodes the text of a detail file: one JSON object, read as index.json
// reads its rows (keys matched exactly or else without regard to letter case,
// unknown keys skipped), with nothing but white space after it.
Result<StoreEntry> DecodeStoreDetail(std::string_view text);

// What reading one detail file gave.
struct DetailRead {
  bool Missing = false;              // no file of that name
  std::optional<StoreEntry> Entry;   // when it decoded
  std::string Problem;               // why it did not, when it did not
};

// True when the file decoded, passes the entry rules and its `detail` member
// names the file itself (`name`, relative to the store directory): only such
// a file is taken for a detail file of the store.
bool IsDetailFile(const DetailRead& read, std::string_view name);

// How catalog check judges a row's detail file (the lines come without the
// row in front): the row must name one, not index.json ...
Status CheckRowDetailName(const StoreEntry& row);
// ... and the file must exist, decode and pass the entry rules.
Result<const StoreEntry*> JudgeRowDetail(const StoreEntry& row, const DetailRead& read);
// The line that names the members in which the row and its detail file
// differ, or "" when they agree.
std::string DisagreementLine(const StoreEntry& row, const StoreEntry& detail);

// Gives the bytes of the detail file `rel` (relative to the store) for a
// DetailCache, or why it cannot: an error whose IsNotFound() is true when
// there is no such file. A reader gives at most one byte more than
// kDetailFileMax, or fails; the cache refuses a text longer than that.
using DetailReader = std::function<Result<std::string>(const std::string& rel)>;

// Reads from the store directory `storeDir`: only a clean relative path,
// only a regular file of its own, so that nothing outside the store is read.
DetailReader StoreDetailReader(Env& env, std::string storeDir);
// Reads and decodes the detail file `rel` through `reader`; its bytes, when
// it had any, go to `text` when given.
DetailRead ReadDetail(const DetailReader& reader, const std::string& rel,
                      std::string* text = nullptr);

// Reads each detail file of a store at most once.
class DetailCache {
 public:
  // Reads from the store directory `storeDir` (StoreDetailReader).
  DetailCache(Env& env, std::string storeDir);
  // Reads through `reader` (a store served over HTTP, say).
  explicit DetailCache(DetailReader reader) : reader_(std::move(reader)) {}
  // `rel` is relative to the store directory.
  const DetailRead& Get(const std::string& rel);

 private:
  DetailReader reader_;
  std::map<std::string, DetailRead> reads_;
};

// The JSON keys of the members in which a row and its detail file differ
// (the package reference, which only the detail file holds, aside).
std::vector<std::string_view> DifferingFields(const StoreEntry& row, const StoreEntry& detail);

}  // namespace zpa
