// catalog check's following of the signed snapshot's chain, the same over a
// store directory and over HTTP: the top file (with keys its signature, and
// its version; always its expiry), each file it lists, each bin against its
// listing, and the files of each row's app against its bin. A package needs
// nothing here: the row check holds it to its detail file, which its bin
// vouches for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/store_source.h"
#include "io/env.h"
#include "store/index.h"
#include "trust/snapshot.h"
#include "trust/snapshot_bins.h"

namespace zpa {

// Reads a trust file whole, at most `limit` bytes: an error whose
// IsNotFound() is true when the store has none.
using TrustFileReader = std::function<Result<std::string>(const std::string& rel, int64_t limit)>;

class SnapshotChain {
 public:
  // Problems go to `problems` when Finish is called, after the rows'.
  // `spoolDir` is where the bins are gathered (an unnamed file).
  SnapshotChain(Env& env, StoreSource& source, TrustFileReader readTrust,
                const CheckOptions& options, std::string spoolDir,
                std::vector<std::string>& problems);

  // Reads the top file; false when there is none to follow.
  bool Begin();
  // The files of one row's app, as RowChecker saw the row and its detail
  // file (nullptr when it could not be read).
  void Row(const StoreEntry& row, const StoreEntry* detail);
  // Judges the top file and compares everything it vouches for. `local`: the
  // store directory `dir` is walked too, for files it serves that nothing
  // lists (a web server offers no listing).
  void Finish(const std::string* localDir);

 private:
  Result<FileDigest> digest(const std::string& rel, int64_t limit);
  // A file that could not be read: its line, dropped when the walk of the
  // store directory finds the file is no regular file (and says so).
  void readFailed(const std::string& path, std::string line);
  void compareTopFiles(const StoreSnapshot& top);
  void compareBins(const StoreSnapshot& top);
  void compareBin(int bin, const SnapshotFile* listed, const SnapshotBin* expected);
  void compareListed(const SnapshotFile& want);
  void findUnlisted(const std::string& dir, const StoreSnapshot& top);

  Env& env_;
  StoreSource& source_;
  TrustFileReader readTrust_;
  const CheckOptions& options_;
  std::string spoolDir_;
  std::vector<std::string>& problems_;
  std::vector<std::string> own_;  // the chain's problems, told at Finish
  std::optional<StoreSnapshot> top_;
  std::optional<BinSpool> spool_;
  bool local_ = false;
  std::set<std::string> unknown_;  // files whose digest failed (said once)
  std::map<std::string, size_t> failedLine_;  // their lines in own_
};

}  // namespace zpa
