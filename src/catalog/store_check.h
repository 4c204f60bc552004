// The judgement of index.json's rows that catalog check makes of a store
// directory and of a store over HTTP alike, reading through a StoreSource:
// each row against its detail file, the package file it names (and, with a
// trust policy, its published signature) and its icon. Each problem is one
// line naming the row ("zorva.x: icon icons/x.png is missing").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/store_source.h"
#include "codec/file_digest.h"
#include "core/stream.h"
#include "io/env.h"
#include "store/index.h"
#include "store/index_stream.h"
#include "store/name_hashes.h"
#include "trust/trust_policy.h"

namespace zpa {

// The problems of the package file `ref` names, as `read` found it, each a
// line without the row in front: missing, not a regular file, another size
// or SHA-256 than the detail file says, unreadable; when it was verified,
// another id or version than `row`'s. Of a package only looked up, the size
// alone is judged.
std::vector<std::string> JudgePackage(const StorePackageRef& ref, const PackageRead& read,
                                      const StoreEntry& row);

// Judges index.json's rows one at a time, in two passes over them (Check):
// a survey, then the judgement. What it keeps of the rows passed is compact:
// the hashes of the store ids and package files that more than one row
// names, with the package files read for those alone.
class RowChecker {
 public:
  // Told of each row right after it is judged, with its detail file's entry
  // (nullptr when it could not be read or judged: a row listed twice, one
  // naming no detail file or a path outside the store, or whose detail file
  // is missing, damaged or breaks the entry rules). The entry holds until
  // the next row.
  using Observer = std::function<void(const StoreEntry& row, const StoreEntry* detail)>;

  // With a trust policy each package's signature is judged too. `progress`
  // is told the bytes of package files read, of the recorded size of all
  // the listed ones. Problems are appended to `problems`.
  RowChecker(Env& env, StoreSource& source, const TrustPolicy* policy, Progress progress,
             std::vector<std::string>& problems)
      : source_(source),
        policy_(policy),
        progress_(std::move(progress)),
        problems_(problems),
        ids_(env),
        shared_(env) {}

  void Observe(Observer observer) { observer_ = std::move(observer); }
  // Every row of `index` in its order, in both passes; `after` (when set)
  // is handed each row once it is judged. Fails only when index.json can no
  // longer be read.
  Status Check(IndexStream& index, const IndexStream::RowFn& after = {});

  // The first pass, every row in order: the package file each row's detail
  // file names, each once, makes the total the progress counts towards.
  void Survey(const StoreEntry& row);
  // The second, every row in the same order: its problems. A store id
  // listed twice is one.
  void Row(const StoreEntry& row);

 private:
  void problem(const StoreEntry& row, const std::string& text) {
    problems_.push_back(row.ID + ": " + text);
  }
  void endSurvey();
  bool listedTwice(const StoreEntry& row);
  bool reachable(const StoreEntry& row, std::string_view what, const std::string& path);
  const StoreEntry* checkRow(const StoreEntry& row);
  const StoreEntry* readDetail(const StoreEntry& row);
  void checkPackage(const StoreEntry& row, const StorePackageRef& ref);
  const PackageRead& readPackage(const StorePackageRef& ref);
  void checkSignature(const StoreEntry& row, const StorePackageRef& ref, const PackageRead& read);
  void checkIcon(const StoreEntry& row, const std::string& icon);

  StoreSource& source_;
  const TrustPolicy* policy_;
  Progress progress_;
  std::vector<std::string>& problems_;
  Observer observer_;
  // The survey's: each row's store id, and each package file's hash
  // (shared_'s) with its recorded size.
  NameHashes ids_;
  std::vector<std::pair<uint64_t, int64_t>> sizes_;
  bool surveyed_ = false;
  // Then only what more than one row names: the ids seen so far of those
  // store ids, and the reads of those package files.
  NameHashes shared_;
  std::set<std::string> seen_;
  std::map<std::string, PackageRead> packages_;
  PackageRead read_;  // the last package file read that no other row names
  int64_t done_ = 0;
  int64_t total_ = 0;
};

}  // namespace zpa
