// Detail files as the catalog verbs read them: decoded with the rules of the
// index's rows, read once per run, and compared with the row that names them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/env.h"
#include "store/index.h"

namespace zpa {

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

// Reads each detail file of a store at most once.
class DetailCache {
 public:
  DetailCache(Env& env, std::string storeDir) : env_(env), dir_(std::move(storeDir)) {}
  // `rel` is relative to the store directory.
  const DetailRead& Get(const std::string& rel);

 private:
  Env& env_;
  std::string dir_;
  std::map<std::string, DetailRead> reads_;
};

// The JSON keys of the members in which a row and its detail file differ
// (the package reference, which only the detail file holds, aside).
std::vector<std::string_view> DifferingFields(const StoreEntry& row, const StoreEntry& detail);

}  // namespace zpa
