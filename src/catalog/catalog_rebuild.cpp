// catalog rebuild: index.json written anew from the detail files beside it.
#include <sys/stat.h>

#include <map>
#include <set>

#include "catalog/catalog.h"
#include "catalog/import.h"
#include "catalog/store_check.h"
#include "catalog/store_source.h"
#include "codec/file_digest.h"
#include "core/text.h"
#include "io/files.h"

namespace zpa {

namespace {

// A detail file that may become a row.
struct Candidate {
  std::string File;
  StoreEntry Entry;
  struct timespec Changed = {};
};

// Why the package file a detail file names does not match it (the first
// line of catalog check's judgement of it), or empty.
std::string packageMismatch(Env& env, const std::string& dir, const StoreEntry& entry) {
  const StorePackageRef& ref = *entry.Package;
  std::vector<std::string> lines =
      JudgePackage(ref, PackageReadOf(DigestFile(env, JoinPath(dir, ref.Path))), entry);
  return lines.empty() ? "" : lines.front();
}

// Why the detail file `name` cannot become a row, or empty when it can.
std::string rowProblem(Env& env, const std::string& dir, const std::string& name,
                       DetailCache& details) {
  const DetailRead& read = details.Get(name);
  if (!read.Entry) return read.Problem;
  if (Status s = validateStoreEntry(*read.Entry); !s) return s.error().message();
  if (read.Entry->Detail != name) {
    return "its detail member names " + Quote(read.Entry->Detail) + ", not the file itself";
  }
  return packageMismatch(env, dir, *read.Entry);
}

bool changedAfter(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Picks one detail file per store id: the one the old index lists for it,
// else the one changed last (imports replace rows, so the later one won).
class Chooser {
 public:
  explicit Chooser(const StoreIndex* old) {
    if (!old) return;
    for (const StoreEntry& row : old->Apps) listed_.emplace(row.ID, row.Detail);
  }
  void Offer(Candidate c, std::vector<std::string>& skipped) {
    auto [at, fresh] = chosen_.try_emplace(c.Entry.ID, c);
    if (fresh) return;
    Candidate& held = at->second;
    auto listed = listed_.find(c.Entry.ID);
    const bool heldListed = listed != listed_.end() && listed->second == held.File;
    const bool newListed = listed != listed_.end() && listed->second == c.File;
    const bool replace = newListed || (!heldListed && changedAfter(c.Changed, held.Changed));
    if (replace) std::swap(held, c);
    skipped.push_back(c.File + ": store id " + c.Entry.ID + " is also that of " + held.File +
                      ", which is kept");
  }
  std::vector<StoreEntry> Rows() {
    std::vector<StoreEntry> rows;
    for (auto& [id, c] : chosen_) {
      c.Entry.Package.reset();
      rows.push_back(std::move(c.Entry));
    }
    return rows;
  }

 private:
  std::map<std::string, std::string> listed_;  // store id -> detail in the old index
  std::map<std::string, Candidate> chosen_;
};

// The store ids of `before` that `after` no longer lists, each once.
std::vector<std::string> droppedIDs(const std::vector<StoreEntry>& before,
                                    const std::vector<StoreEntry>& after) {
  std::set<std::string> kept;
  for (const StoreEntry& row : after) kept.insert(row.ID);
  std::vector<std::string> dropped;
  for (const StoreEntry& row : before) {
    if (kept.insert(row.ID).second) dropped.push_back(row.ID);
  }
  return dropped;
}

}  // namespace

Result<CatalogRebuild> RebuildCatalog(Env& env, std::string_view storeDir) {
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;
  if (Status s = CheckStoreDirs(env, dir); !s) return Fail(s.error());
  Result<StoreIndex> old = ReadListedIndex(env, dir);
  Result<std::vector<StoreFile>> files = ListStoreFiles(env, dir);
  if (!files) return Fail(files.error());

  CatalogRebuild report;
  Chooser chooser(old ? &*old : nullptr);
  DetailCache details(env, dir);
  for (const StoreFile& file : *files) {
    if (file.Kind != StoreFileKind::Detail) continue;
    if (std::string why = rowProblem(env, dir, file.Path, details); !why.empty()) {
      report.Skipped.push_back(file.Path + ": " + why);
      continue;
    }
    Result<struct stat> st = Stat(env, JoinPath(dir, file.Path));
    if (!st) return Fail(st.error());
    chooser.Offer(Candidate{file.Path, *details.Get(file.Path).Entry, st->st_mtim}, report.Skipped);
  }

  StoreIndex index;
  if (old) {
    index.Schema = old->Schema;
    index.Name = old->Name;
    report.NameKept = true;
  }
  index.Apps = chooser.Rows();
  report.Apps = static_cast<int64_t>(index.Apps.size());
  if (old) report.Dropped = droppedIDs(old->Apps, index.Apps);
  if (Status s = WriteStoreIndex(env, dir, std::move(index)); !s) return Fail(s.error());
  return report;
}

}  // namespace zpa
