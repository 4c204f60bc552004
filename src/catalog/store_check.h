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
#include "core/stream.h"
#include "store/index.h"
#include "trust/trust_policy.h"

namespace zpa {

// The problems of the package file `ref` names, as `read` found it, each a
// line without the row in front: missing, not a regular file, another size
// or SHA-256 than the detail file says, unreadable; when it was verified,
// another id or version than `row`'s.
std::vector<std::string> JudgePackage(const StorePackageRef& ref, const PackageRead& read,
                                      const StoreEntry& row);

class RowChecker {
 public:
  // With a trust policy each package's signature is judged too. `progress`
  // is told the bytes of package files read, of the recorded size of all
  // the listed ones. Problems are appended to `problems`.
  RowChecker(StoreSource& source, const TrustPolicy* policy, Progress progress,
             std::vector<std::string>& problems)
      : source_(source), policy_(policy), progress_(std::move(progress)), problems_(problems) {}

  // Told of each row once it is judged (a row listed twice, the first
  // time only), with its detail file as decoded, or nullptr.
  using RowJudged = std::function<void(const StoreEntry& row, const StoreEntry* detail)>;
  void OnRow(RowJudged judged) { onRow_ = std::move(judged); }

  // Every row in its order; a store id listed twice is a problem.
  void Check(const std::vector<StoreEntry>& rows);
  // The package files read, by their paths as the detail files give them.
  const std::map<std::string, PackageRead>& Packages() const { return packages_; }

 private:
  void problem(const StoreEntry& row, const std::string& text) {
    problems_.push_back(row.ID + ": " + text);
  }
  void countPackages(const std::vector<StoreEntry>& rows);
  bool reachable(const StoreEntry& row, std::string_view what, const std::string& path);
  void checkRow(const StoreEntry& row);
  const StoreEntry* readDetail(const StoreEntry& row);
  void checkPackage(const StoreEntry& row, const StorePackageRef& ref);
  const PackageRead& readPackage(const StorePackageRef& ref);
  void checkSignature(const StoreEntry& row, const StorePackageRef& ref, const PackageRead& read);
  void checkIcon(const StoreEntry& row, const std::string& icon);

  StoreSource& source_;
  const TrustPolicy* policy_;
  Progress progress_;
  std::vector<std::string>& problems_;
  RowJudged onRow_;
  std::map<std::string, PackageRead> packages_;
  std::set<std::string> seen_;
  int64_t done_ = 0;
  int64_t total_ = 0;
};

}  // namespace zpa
