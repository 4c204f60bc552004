// The bins of a snapshot as they are gathered: the files each row's app
// lists (AppFiles), spooled a row at a time and handed back a bin at a
// time (BinSpool), so that neither signing nor a check holds every file's
// entry. Signing writes the bins it is handed; a check compares them with
// the bins the store serves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/file_digest.h"
#include "core/error.h"
#include "io/env.h"
#include "io/files.h"
#include "store/index.h"
#include "trust/snapshot.h"

namespace zpa {

// The digest of the store file `rel`, reading at most `limit` bytes: an
// error whose IsNotFound() is true when the store has no such file.
using StoreFileDigest = std::function<Result<FileDigest>(const std::string& rel, int64_t limit)>;
// Told of a file that could not be digested; it is left out.
using StoreFileFailure = std::function<void(const std::string& rel, const Error& error)>;

// The files of the app of `row` that its bin lists, each only when the store
// has it: the detail file the row names, then the icon and the package's
// signature file that `detail` (the detail file as decoded, or nullptr)
// names. A path that is not clean or lies in trust/ is left out: the check
// of the rows reports it, and a host never fetches it.
SnapshotApp AppFiles(const StoreEntry& row, const StoreEntry* detail, const StoreFileDigest& digest,
                     const StoreFileFailure& failed);

// The apps of the bins in an unnamed file, 16 bytes of memory an app.
class BinSpool {
 public:
  // An unnamed file in `dir`, which nothing else sees and which goes with
  // the spool; memory where the file system offers no unnamed file.
  static Result<BinSpool> Open(Env& env, const std::string& dir);

  Status Add(const SnapshotApp& app);
  int64_t Apps() const { return static_cast<int64_t>(records_.size()); }
  // Hands `each` every bin that holds an app, in bin order, its apps in the
  // order they were added; the first failure stops.
  Status ForEachBin(const std::function<Status(const SnapshotBin& bin)>& each);

 private:
  struct Record {
    uint64_t Offset;
    uint32_t Length;
    uint16_t Bin;
  };
  BinSpool() = default;
  Status flush();
  Result<std::string> read(const Record& record);

  File file_;
  bool inMemory_ = false;
  std::string pending_;  // written at the end of the file when large enough
  std::string memory_;   // the whole spool when it has no file
  uint64_t size_ = 0;
  std::vector<Record> records_;
};

}  // namespace zpa
