// Many packages imported as one change: each read once, on as many threads
// as the Env gives cores, with its own files staged as it is read; then
// index.json read and written once, under the store's lock, and everything
// put in place together.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/import.h"
#include "catalog/import_steps.h"
#include "codec/signature_io.h"
#include "core/text.h"
#include "io/files.h"
#include "io/made_dirs.h"
#include "io/staged_commit.h"
#include "io/whole_file.h"
#include "store/layout.h"
#include "store/store_files.h"
#include "trust/trust_policy.h"
#include "work/worker.h"

namespace zpa {

namespace {

// Packages read at once at most: each reading holds a verifier's buffers
// (some 20 MiB for a large package, with its read-ahead), so that memory
// stays bounded on a machine of many cores, where the disk rather than the
// processors sets the pace anyway.
constexpr size_t kMaxLanes = 8;

// One package of the call, once read: its plan and its staged files, a few
// kilobytes whatever the package's size (its bytes are in the staged copy).
struct AddedPackage {
  std::string name;  // as given, trimmed: what its failures begin with
  ImportPlan plan;   // without the icon's bytes once the icon is staged
  std::optional<PackageSignature> signature;  // in a store with a trust policy
  Blake2bDigest signedDigest{};
  std::optional<StagedEntryFiles> files;
  std::optional<StagedFile> published;  // the signature, beside the copy
};

// A failure of the package `name`, which its message begins with.
Error failureOf(const std::string& name, const Error& error) {
  return name.empty() ? error : Error::Wrap(name, error);
}

// The first failure of the packages, by their place in the call: later
// packages are not started once one has failed, earlier ones run on.
class FirstFailure {
 public:
  explicit FirstFailure(size_t count) : limit_(count) {}
  // Whether the package at `at` may still be started.
  bool Allows(size_t at) const { return at < limit_.load(); }
  void Note(size_t at, Error error) {
    std::lock_guard lock(mu_);
    if (error_ && at >= at_) return;
    at_ = at;
    error_ = std::move(error);
    limit_.store(at);
  }
  // The failure, once every thread that noted one has stopped.
  const std::optional<Error>& error() const { return error_; }

 private:
  std::atomic<size_t> limit_;
  std::mutex mu_;
  size_t at_ = 0;
  std::optional<Error> error_;
};

// The bytes read of every package, of their total, told to `progress` one
// call at a time.
class SharedProgress {
 public:
  SharedProgress(Env& env, const std::vector<std::string>& paths, const Progress& progress)
      : progress_(progress) {
    if (!progress_) return;
    for (const std::string& path : paths) {
      Result<struct stat> st = Stat(env, std::string(TrimSpace(path)));
      if (st) total_ += static_cast<int64_t>(st->st_size);
    }
  }
  // A package's own progress, added to the rest.
  Progress ForOne() {
    if (!progress_) return {};
    return [this, last = int64_t{0}](int64_t done, int64_t) mutable {
      std::lock_guard lock(mu_);
      done_ += done - last;
      last = done;
      progress_(done_, std::max(done_, total_));
    };
  }

 private:
  const Progress& progress_;
  int64_t total_ = 0;
  std::mutex mu_;
  int64_t done_ = 0;
};

// Everything staged under the store's lock, which it holds until the commit.
struct StagedTogether {
  File lock;
  StagedIndexRows index;
  std::optional<StagedFile> pins;
};

class ManyImport {
 public:
  ManyImport(Env& env, std::string store, bool force, const TrustPolicy* policy,
             std::string packagesDir)
      : env_(env),
        store_(std::move(store)),
        force_(force),
        policy_(policy),
        packagesDir_(std::move(packagesDir)),
        icons_(env) {}

  // Reads and checks every package and stages its own files, on as many
  // threads as there are cores (the calling one among them); the first
  // failure in the order given is returned.
  Status ReadAll(const std::vector<std::string>& paths, const Progress& progress) {
    added_.resize(paths.size());
    FirstFailure failure(paths.size());
    SharedProgress shared(env_, paths, progress);
    std::atomic<size_t> next{0};
    auto lane = [&](const std::atomic<bool>* stop) {
      while (stop == nullptr || !stop->load()) {
        const size_t at = next.fetch_add(1);
        if (at >= paths.size() || !failure.Allows(at)) return;
        if (Status s = addOne(paths[at], added_[at], shared.ForOne()); !s) {
          failure.Note(at, s.error());
        }
      }
    };
    const size_t lanes = std::min<size_t>({std::max(env_.Cores(), 1u), kMaxLanes, paths.size()});
    std::vector<std::unique_ptr<std::atomic<bool>>> stops;
    std::vector<std::unique_ptr<Worker>> workers;
    for (size_t i = 1; i < lanes; ++i) {
      std::atomic<bool>* stop = stops.emplace_back(std::make_unique<std::atomic<bool>>()).get();
      workers.push_back(std::make_unique<Worker>(
          env_, "import",
          Worker::Job{[&lane, stop] { lane(stop); }, [stop] { stop->store(true); }}));
    }
    lane(nullptr);
    std::optional<Error> thrown;
    for (std::unique_ptr<Worker>& worker : workers) {
      if (Status s = worker->Stop(); !s && !thrown) thrown = s.error();
    }
    if (failure.error()) return Fail(*failure.error());
    if (thrown) return Fail(*thrown);
    return {};
  }

  // What only the packages together can tell: an app given twice, and a
  // package whose file name may be that of a package given before it.
  Status CheckTogether() const {
    std::vector<size_t> byID(added_.size());
    for (size_t i = 0; i < byID.size(); ++i) byID[i] = i;
    std::stable_sort(byID.begin(), byID.end(),
                     [&](size_t a, size_t b) { return entry(a).ID < entry(b).ID; });
    std::optional<std::pair<size_t, size_t>> twice;  // the first given, the one after
    for (size_t k = 1; k < byID.size(); ++k) {
      if (entry(byID[k]).ID != entry(byID[k - 1]).ID) continue;
      if (!twice || byID[k] < twice->second) twice = std::make_pair(byID[k - 1], byID[k]);
    }
    std::optional<std::pair<size_t, Error>> shared = sharedPackageName();
    if (twice && (!shared || twice->second <= shared->first)) {
      const size_t first = twice->first, again = twice->second;
      return Fail(added_[again].name + ": " + entry(again).ID + " is also in " +
                  added_[first].name + "; give each app once");
    }
    if (shared) return Fail(shared->second);
    return {};
  }

  // Under the store's lock: the trust policy as it is now, every package
  // judged against it and the rows index.json lists, index.json's new text
  // and the new pins staged.
  Result<StagedTogether> StageUnderLock() {
    Result<File> lock = LockDir(env_, store_);
    if (!lock) return Fail(lock.error());
    if (Status s = CheckStoreDirs(env_, store_); !s) return Fail(s.error());
    // The policy may have changed while the packages were read.
    Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env_, store_);
    if (!policy) return Fail(policy.error());
    if (policy->has_value() != (policy_ != nullptr)) {
      return Fail(std::string(kPolicyPath) + " changed during the import; run it again");
    }
    Result<StagedIndexRows> index = stageIndex();
    if (!index) return Fail(index.error());
    StagedTogether staged{std::move(*lock), std::move(*index), std::nullopt};
    if (*policy) {
      Result<std::optional<StagedFile>> pins = stagePins(**policy);
      if (!pins) return Fail(pins.error());
      if (*pins) staged.pins.emplace(std::move(**pins));
    }
    return staged;
  }

  // The order files go in place: the package copies, their signatures, the
  // icons, the detail files, the pins, and index.json, which lists the apps,
  // last.
  std::vector<StagedFile*> Order(StagedTogether& staged) {
    std::vector<StagedFile*> order;
    for (AddedPackage& a : added_) order.push_back(&*a.files->copy);
    for (AddedPackage& a : added_) {
      if (a.published) order.push_back(&*a.published);
    }
    for (AddedPackage& a : added_) {
      if (a.files->icon) order.push_back(&*a.files->icon);
    }
    for (AddedPackage& a : added_) order.push_back(&*a.files->detail);
    if (staged.pins) order.push_back(&*staged.pins);
    order.push_back(&staged.index.Staged);
    return order;
  }

  // The directories made for the icons stay.
  void KeepDirs() { icons_.Keep(); }

  // Each import's result, in the order given.
  std::vector<StoreImportResult> Results(const StagedIndexRows& index) {
    std::vector<StoreImportResult> results;
    results.reserve(added_.size());
    for (size_t k = 0; k < byIDOrder_.size(); ++k) {
      StoreImportResult& result = added_[byIDOrder_[k]].plan.result;
      result.Replaced = index.Updates[k].Replaced;
      result.PreviousSize = index.Updates[k].PreviousSize;
    }
    for (AddedPackage& a : added_) results.push_back(std::move(a.plan.result));
    return results;
  }

 private:
  const StoreEntry& entry(size_t at) const { return added_[at].plan.result.Entry; }

  // One package: verified with its copy written as it is read, checked as
  // ImportToStore checks it before the lock, and its own files staged.
  Status addOne(const std::string& given, AddedPackage& a, const Progress& progress) {
    a.name = std::string(TrimSpace(given));
    Status s = readOne(a, progress);
    if (!s) return Fail(failureOf(a.name, s.error()));
    return {};
  }

  Status readOne(AddedPackage& a, const Progress& progress) {
    Result<std::string> path = resolveImportPath(env_, a.name, "package path is required");
    if (!path) return Fail(path.error());
    if (policy_) a.signature = readPackageSignature(env_, *path);
    Result<OpenedPackage> package = verifyPackage(env_, *path, packagesDir_, policy_, progress);
    if (!package) return Fail(package.error());
    Result<ImportPlan> plan =
        planChecked(env_, store_, *package, policy_, a.signature ? &*a.signature : nullptr, force_);
    if (!plan) return Fail(plan.error());
    a.plan = std::move(*plan);
    a.signedDigest = package->signedDigest;
    if (packagesDir_.empty()) return {};  // judged only: the store cannot be made
    return stageOwnFiles(a, *package);
  }

  // The package's copy, icon, detail file and signature, each whole on disk
  // and closed, so that a call holds no descriptor per package.
  Status stageOwnFiles(AddedPackage& a, OpenedPackage& package) {
    Result<StagedEntryFiles> files = stageEntryFiles(env_, a.plan, package, [&] {
      std::lock_guard lock(iconsMu_);
      return icons_.Make(JoinPath(store_, kIconsDir));
    });
    if (!files) return Fail(files.error());
    a.files.emplace(std::move(*files));
    std::string().swap(a.plan.iconBytes);
    if (a.files->icon) {
      if (Status s = a.files->icon->Prepare(); !s) return s;
    }
    if (Status s = a.files->detail->Prepare(); !s) return s;
    if (!policy_) return {};
    StoreImportResult& result = a.plan.result;
    result.SignaturePath = PackageSignaturePath(result.Entry.Package->Path);
    result.SignedBy = a.signature->read->Id;
    Result<StagedFile> sig = StageFileWithData(env_, JoinPath(store_, result.SignaturePath),
                                               SignatureText(*a.signature->read));
    if (!sig) return Fail(sig.error());
    a.published.emplace(std::move(*sig));
    return a.published->Prepare();
  }

  // The first package (in the order given) whose package file name may be
  // that of a package given before it, with its failure.
  std::optional<std::pair<size_t, Error>> sharedPackageName() const {
    std::unordered_map<std::string_view, size_t> byPackageID;
    for (size_t i = 0; i < added_.size(); ++i) byPackageID.try_emplace(entry(i).PackageID, i);
    for (size_t j = 0; j < added_.size(); ++j) {
      for (const std::string& owner : packageNameOwners(entry(j))) {
        auto found = byPackageID.find(owner);
        if (found == byPackageID.end() || found->second >= j) continue;
        if (Status s = checkRow(entry(found->second), added_[j].plan, force_); !s) {
          return std::make_pair(j, failureOf(added_[j].name, s.error()));
        }
      }
    }
    return std::nullopt;
  }

  // index.json read and its new text staged with every package's row; a
  // failure of index.json itself comes first, then the first package (in
  // the order given) whose detail file exists without `force`, then the
  // first row (in the index's order) one of the packages may not touch.
  Result<StagedIndexRows> stageIndex() {
    Status detail;
    for (const AddedPackage& a : added_) {
      if (Status s = refuseExistingDetail(env_, a.plan, force_); !s) {
        detail = Fail(failureOf(a.name, s.error()));
        break;
      }
    }
    byIDOrder_.resize(added_.size());
    for (size_t i = 0; i < added_.size(); ++i) byIDOrder_[i] = i;
    std::sort(byIDOrder_.begin(), byIDOrder_.end(),
              [&](size_t a, size_t b) { return entry(a).ID < entry(b).ID; });
    std::vector<StoreEntry> rows;
    rows.reserve(added_.size());
    for (size_t at : byIDOrder_) {
      rows.push_back(entry(at));
      rows.back().Package.reset();
    }
    // The packages each row's app may share a package file name with.
    std::unordered_map<std::string, std::vector<size_t>> owners;
    for (size_t j = 0; j < added_.size(); ++j) {
      for (std::string& owner : packageNameOwners(entry(j))) owners[std::move(owner)].push_back(j);
    }
    auto check = [&](const StoreEntry& row) -> Status {
      if (!detail) return detail;
      return checkListedRow(row, rows, owners);
    };
    Result<StagedIndexRows> staged =
        StageStoreIndexRows(env_, JoinPath(store_, std::string(kIndexFileName)), rows, check);
    if (!staged) return Fail(staged.error());
    if (!detail) return Fail(detail.error());
    return staged;
  }

  // A listed row against the packages it concerns: the one of its store id,
  // and those whose package file name its app may own. As when each is
  // imported in turn, a package given after the one that takes the row's
  // place meets that package's row instead of this one.
  Status checkListedRow(const StoreEntry& row, const std::vector<StoreEntry>& rows,
                        const std::unordered_map<std::string, std::vector<size_t>>& owners) const {
    std::optional<size_t> replacedBy;
    auto same =
        std::lower_bound(rows.begin(), rows.end(), row.ID,
                         [](const StoreEntry& e, const std::string& id) { return e.ID < id; });
    if (same != rows.end() && same->ID == row.ID) {
      replacedBy = byIDOrder_[static_cast<size_t>(same - rows.begin())];
      if (Status s = checkRow(row, added_[*replacedBy].plan, force_); !s) {
        return Fail(failureOf(added_[*replacedBy].name, s.error()));
      }
    }
    auto found = owners.find(row.PackageID);
    if (found == owners.end()) return {};
    for (size_t j : found->second) {
      if (replacedBy && *replacedBy < j) continue;
      if (Status s = checkRow(row, added_[j].plan, force_); !s) {
        return Fail(failureOf(added_[j].name, s.error()));
      }
    }
    return {};
  }

  // In a store with a policy (as read under the lock): every package's
  // signature judged again, and each app not pinned yet pinned to the key
  // that signed it; the policy staged once when any pin is new.
  Result<std::optional<StagedFile>> stagePins(TrustPolicy& policy) {
    bool pinned = false;
    for (AddedPackage& a : added_) {
      StoreImportResult& result = a.plan.result;
      if (Status s = checkSigned(policy, result.Entry.PackageID, *a.signature, a.signedDigest);
          !s) {
        return Fail(failureOf(a.name, s.error()));
      }
      if (policy.PinOf(result.Entry.ID)) continue;
      policy.Pins[result.Entry.ID] = PinTo(policy.Find(a.signature->read->Id)->Key);
      result.Pinned = pinned = true;
    }
    if (!pinned) return std::nullopt;
    Result<StagedFile> pins =
        StageFileWithData(env_, JoinPath(store_, kPolicyPath), TrustPolicyText(policy));
    if (!pins) return Fail(pins.error());
    return std::optional<StagedFile>(std::move(*pins));
  }

  Env& env_;
  const std::string store_;
  const bool force_;
  const TrustPolicy* policy_;       // as read before the packages, or null
  const std::string packagesDir_;   // where the copies go; empty when it cannot be made
  std::mutex iconsMu_;
  MadeDirs icons_;                  // icons/, when a package makes it
  std::vector<AddedPackage> added_;  // in the order given; dropped before icons_
  std::vector<size_t> byIDOrder_;    // places in added_, by store id
};

}  // namespace

Result<std::vector<StoreImportResult>> ImportManyToStore(
    Env& env, const std::vector<std::string>& packagePaths, std::string_view storeDir, bool force,
    const Progress& progress) {
  Result<std::string> store = resolveImportPath(env, storeDir, "store directory is required");
  if (!store) return Fail(store.error());
  if (packagePaths.empty()) return Fail("no package to import");
  // A store whose packages/ or icons/ would lead out of it is refused first.
  if (Status s = CheckStoreDirs(env, *store); !s) return Fail(s.error());
  Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env, *store);
  if (!policy) return Fail(policy.error());
  // packages/, and the store with its parents where they are missing:
  // removed again, when still empty, unless the import lands. Where they
  // cannot be made, the packages are still judged first, without copies.
  const std::string packagesDir = JoinPath(*store, kPackagesDir);
  MadeDirs made(env);
  const Status madeDirs = made.Make(packagesDir);
  ManyImport import(env, *store, force, *policy ? &**policy : nullptr, madeDirs ? packagesDir : "");
  if (Status s = import.ReadAll(packagePaths, progress); !s) return Fail(s.error());
  if (Status s = import.CheckTogether(); !s) return Fail(s.error());
  if (!madeDirs) return Fail(madeDirs.error());
  Result<StagedTogether> staged = import.StageUnderLock();
  if (!staged) return Fail(staged.error());
  if (Status s = CommitStaged(env, import.Order(*staged)); !s) return Fail(s.error());
  made.Keep();
  import.KeepDirs();
  return import.Results(staged->index);
}

}  // namespace zpa
