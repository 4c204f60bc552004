// catalog check: every row of index.json against its detail file, package
// file and icon, then the files no row refers to.
#include <sys/stat.h>

#include <map>
#include <set>

#include "catalog/catalog.h"
#include "catalog/import.h"
#include "codec/file_digest.h"
#include "codec/signature_io.h"
#include "io/files.h"
#include "trust/snapshot_check.h"
#include "trust/trust_policy.h"
#include "verify/package_signature.h"
#include "verify/verify.h"

namespace zpa {

namespace {

// One package file as the check read it (once, whatever the number of rows
// that name it).
struct PackageRead {
  bool Missing = false;
  bool NotRegular = false;  // a link, FIFO, device or directory: never read
  std::string Problem;  // it could not be read, or (deep) verified
  int64_t Size = -1;    // -1 when it could not even be looked up
  std::string SHA256;   // empty when it could not be digested
  std::string ID;       // deep: the manifest's id and version
  std::string Version;
  Blake2bDigest Signed{};  // with a trust policy: what a signature of it signs
};

class Checker {
 public:
  Checker(Env& env, std::string dir, const CheckOptions& options, CatalogCheck& report,
          const TrustPolicy* policy)
      : env_(env),
        dir_(std::move(dir)),
        options_(options),
        report_(report),
        details_(env, dir_),
        policy_(policy) {}

  void CountPackages(const std::vector<StoreEntry>& rows);
  void CheckRow(const StoreEntry& row);
  DetailCache& details() { return details_; }
  // The digest of every package file read whole, by its cleaned path.
  std::map<std::string, FileDigest> Digests() const;

 private:
  void problem(const StoreEntry& row, const std::string& text) {
    report_.Problems.push_back(row.ID + ": " + text);
  }
  const StoreEntry* readDetail(const StoreEntry& row);
  void checkPackage(const StoreEntry& row, const StorePackageRef& ref);
  void checkIcon(const StoreEntry& row, const std::string& icon);
  void checkSignature(const StoreEntry& row, const StorePackageRef& ref);
  const PackageRead& readPackage(const std::string& rel);
  void digestPackage(const std::string& path, PackageRead& read);

  Env& env_;
  std::string dir_;
  const CheckOptions& options_;
  CatalogCheck& report_;
  DetailCache details_;
  const TrustPolicy* policy_;  // none when the store has no trust policy
  std::map<std::string, PackageRead> packages_;
  std::set<std::string> seen_;
  int64_t done_ = 0;
  int64_t total_ = 0;
};

// The total the progress counts towards: the recorded size of every package
// file the rows' detail files name, each once.
void Checker::CountPackages(const std::vector<StoreEntry>& rows) {
  std::set<std::string> counted;
  for (const StoreEntry& row : rows) {
    if (row.Detail.empty()) continue;
    const DetailRead& read = details_.Get(row.Detail);
    if (!read.Entry || !read.Entry->Package) continue;
    if (counted.insert(read.Entry->Package->Path).second) total_ += read.Entry->Package->Size;
  }
}

void Checker::CheckRow(const StoreEntry& row) {
  if (!seen_.insert(row.ID).second) {
    problem(row, "listed twice");
    return;
  }
  const StoreEntry* detail = readDetail(row);
  if (!detail) return;
  if (std::string line = DisagreementLine(row, *detail); !line.empty()) problem(row, line);
  checkPackage(row, *detail->Package);
  if (policy_) checkSignature(row, *detail->Package);
  if (!detail->Icon.empty()) checkIcon(row, detail->Icon);
}

// The row's detail file when it exists, decodes and passes the entry rules.
const StoreEntry* Checker::readDetail(const StoreEntry& row) {
  if (Status s = CheckRowDetailName(row); !s) {
    problem(row, s.error().message());
    return nullptr;
  }
  Result<const StoreEntry*> entry = JudgeRowDetail(row, details_.Get(row.Detail));
  if (!entry) {
    problem(row, entry.error().message());
    return nullptr;
  }
  return *entry;
}

void Checker::checkPackage(const StoreEntry& row, const StorePackageRef& ref) {
  const std::string& path = ref.Path;
  const PackageRead& read = readPackage(path);
  if (read.Missing) return problem(row, "package file " + path + " is missing");
  if (read.NotRegular) return problem(row, "package file " + path + " is not a regular file");
  if (read.Size >= 0 && read.Size != ref.Size) {
    problem(row, "package file " + path + " has " + std::to_string(read.Size) +
                     " bytes, the detail file says " + std::to_string(ref.Size));
  }
  if (!read.Problem.empty()) return problem(row, "package file " + path + ": " + read.Problem);
  if (read.Size == ref.Size && read.SHA256 != ref.SHA256) {
    problem(row, "package file " + path + " has SHA-256 " + read.SHA256 +
                     ", the detail file says " + ref.SHA256);
  }
  if (!options_.deep) return;
  if (read.ID != row.PackageID) {
    problem(row, "package file " + path + " holds id " + read.ID + ", the row says " +
                     row.PackageID);
  }
  if (read.Version != row.Version) {
    problem(row, "package file " + path + " holds version " + read.Version +
                     ", the row says " + row.Version);
  }
}

// With a trust policy, the package's published signature must be made by
// the key its app is pinned to, over the package's bytes as they are.
void Checker::checkSignature(const StoreEntry& row, const StorePackageRef& ref) {
  const std::string rel = PackageSignaturePath(ref.Path);
  Result<Signature> sig = ReadSignatureFile(env_, JoinPath(dir_, rel));
  if (!sig) {
    if (sig.error().IsNotFound()) {
      return problem(row, "package file " + ref.Path + " has no signature " + rel);
    }
    return problem(row, "signature " + rel + ": " + sig.error().message());
  }
  const PackageRead& read = readPackage(ref.Path);
  // A package that could not be read, or not whole, is reported already.
  const bool whole = read.Problem.empty() && read.Size == ref.Size && !read.SHA256.empty();
  if (Status s = CheckPublishedSignature(*policy_, row.ID, row.PackageID, rel, *sig,
                                         whole ? &read.Signed : nullptr);
      !s) {
    problem(row, s.error().message());
  }
}

void Checker::checkIcon(const StoreEntry& row, const std::string& icon) {
  Result<struct stat> st = Lstat(env_, JoinPath(dir_, icon));
  if (!st) {
    if (st.error().IsNotFound()) return problem(row, "icon " + icon + " is missing");
    return problem(row, "icon " + icon + ": " + st.error().message());
  }
  if (!S_ISREG(st->st_mode)) problem(row, "icon " + icon + " is not a regular file");
}

const PackageRead& Checker::readPackage(const std::string& rel) {
  auto found = packages_.find(rel);
  if (found != packages_.end()) return found->second;
  PackageRead& read = packages_[rel];
  const std::string path = JoinPath(dir_, rel);
  Result<struct stat> st = Lstat(env_, path);
  if (!st) {
    read.Missing = st.error().IsNotFound();
    read.Problem = st.error().message();
    return read;
  }
  if (!S_ISREG(st->st_mode)) {
    read.NotRegular = true;
    return read;
  }
  read.Size = static_cast<int64_t>(st->st_size);
  digestPackage(path, read);
  done_ += read.Size;
  if (options_.progress) options_.progress(done_, total_);
  return read;
}

std::map<std::string, FileDigest> Checker::Digests() const {
  std::map<std::string, FileDigest> digests;
  for (const auto& [rel, read] : packages_) {
    if (!read.SHA256.empty()) digests[CleanPath(rel)] = FileDigest{read.SHA256, read.Size};
  }
  return digests;
}

// Reads the package file once: its digest, and with `deep` its verification.
void Checker::digestPackage(const std::string& path, PackageRead& read) {
  SignedDigestSink signedDigest;
  Sink* also = policy_ ? &signedDigest : nullptr;
  if (!options_.deep) {
    Result<FileDigest> digest = DigestFile(env_, path, also);
    if (!digest) {
      read.Problem = digest.error().message();
      return;
    }
    read.SHA256 = digest->SHA256;
    read.Size = digest->Size;
    read.Signed = signedDigest.Finish();
    return;
  }
  Result<File> file = File::OpenRegular(env_, path);
  if (!file) {
    read.Problem = file.error().message();
    return;
  }
  VerifyOptions verify;
  verify.digest = true;
  verify.copy = also;
  if (options_.progress) {
    verify.progress = [&](int64_t done, int64_t) { options_.progress(done_ + done, total_); };
  }
  Result<VerifiedPackage> pkg = VerifyFile(path, *file, verify);
  if (!pkg) {
    read.Problem = pkg.error().message();
    return;
  }
  read.SHA256 = pkg->FileSHA256;
  read.Size = pkg->FileSize;
  read.ID = pkg->ID;
  read.Version = pkg->Version;
  read.Signed = signedDigest.Finish();
}

}  // namespace

Result<CatalogCheck> CheckCatalog(Env& env, std::string_view storeDir,
                                  const CheckOptions& options) {
  // Locked so that no import is half-way through its writes while the rows
  // and files are compared.
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;

  CatalogCheck report;
  // Through a linked packages/ or icons/ the check would read files outside
  // the store: such a store is reported, and nothing else looked at.
  report.Problems = StoreDirProblems(env, dir);
  if (!report.Problems.empty()) return report;
  Result<StoreIndex> index = ReadListedIndex(env, dir);
  if (!index) {
    const bool missing = index.error().IsNotFound();
    report.Problems.push_back(missing ? std::string(kIndexFileName) + " is missing"
                                      : index.error().message());
    CheckSnapshot(env, dir, options.keys, options.minVersion, {}, report.Problems);
    return report;
  }
  report.Apps = static_cast<int64_t>(index->Apps.size());
  // With a trust policy, each package's signature is checked too; a policy
  // that cannot be read is a problem, and no signature is checked.
  Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env, dir);
  if (!policy) report.Problems.push_back(policy.error().message());
  const TrustPolicy* trust = policy && *policy ? &**policy : nullptr;
  Checker checker(env, dir, options, report, trust);
  checker.CountPackages(index->Apps);
  for (const StoreEntry& row : index->Apps) checker.CheckRow(row);
  Result<std::vector<StoreFile>> unreferenced =
      FindUnreferenced(env, dir, index->Apps, checker.details());
  if (!unreferenced) return Fail(unreferenced.error());
  report.Unreferenced = std::move(*unreferenced);
  CheckSnapshot(env, dir, options.keys, options.minVersion, checker.Digests(), report.Problems);
  return report;
}

}  // namespace zpa
