#include "catalog/remote_check.h"

#include <map>
#include <optional>
#include <set>

#include "codec/file_digest.h"
#include "codec/sha256.h"
#include "codec/signature_files.h"
#include "package/format.h"
#include "store/detail_file.h"
#include "store/layout.h"
#include "trust/snapshot.h"
#include "trust/snapshot_check.h"
#include "trust/trust_policy.h"
#include "verify/package_signature.h"

namespace zpa {

namespace {

constexpr int64_t kIndexMax = int64_t{256} << 20;
// Detail files and icons: the limit of package metadata, as when stored.
constexpr int64_t kSmallMax = maxPackageMetadataSize;

// One file as fetched.
struct Fetched {
  bool Missing = false;  // 404 or 410
  std::string Path;
  std::string Problem;   // why the fetch failed, when it did
  // The problem as a line of its own, naming the file.
  std::string Line() const { return Path + ": " + Problem; }
  FileDigest Digest;
  std::string Text;        // when asked to keep it
  Blake2bDigest Signed{};  // when asked to digest it for a signature
};

// Digests (and keeps, when asked) a body as it arrives.
class BodySink : public Sink {
 public:
  BodySink(bool keep, bool sign) : keep_(keep), sign_(sign) {}
  Status Write(std::string_view data) override {
    sha_.Update(data);
    if (sign_) (void)signed_.Write(data);
    if (keep_) text_.append(data);
    return {};
  }
  void Finish(Fetched& out) {
    out.Digest.SHA256 = HexDigest(sha_.Finish());
    if (sign_) out.Signed = signed_.Finish();
    out.Text = std::move(text_);
  }

 private:
  bool keep_, sign_;
  Sha256 sha_;
  SignedDigestSink signed_;
  std::string text_;
};

class RemoteChecker {
 public:
  RemoteChecker(Env& env, Fetcher& fetcher, std::string base, const CheckOptions& options,
                int stallSeconds, CatalogCheck& report)
      : env_(env),
        fetcher_(fetcher),
        base_(std::move(base)),
        options_(options),
        report_(report),
        stallSeconds_(stallSeconds) {}

  void Run();

 private:
  Fetched get(const std::string& rel, int64_t limit, bool keep = false, bool sign = false);
  void problem(const StoreEntry& row, const std::string& text) {
    report_.Problems.push_back(row.ID + ": " + text);
  }
  bool inStore(const StoreEntry& row, std::string_view what, const std::string& path);
  const DetailRead& detail(const std::string& rel);
  const StoreEntry* readDetail(const StoreEntry& row);
  void checkRow(const StoreEntry& row);
  void checkPackage(const StoreEntry& row, const StorePackageRef& ref);
  void checkSignature(const StoreEntry& row, const StorePackageRef& ref, const Fetched& package);
  void readPolicy();
  void checkSnapshot();
  void compareWithSnapshot(const StoreSnapshot& snapshot);

  Env& env_;
  Fetcher& fetcher_;
  std::string base_;
  const CheckOptions& options_;
  CatalogCheck& report_;
  std::map<std::string, DetailRead> details_;
  std::map<std::string, Fetched> packages_;
  std::map<std::string, FileDigest> fetched_;  // every file fetched whole, by path
  std::set<std::string> failed_;               // fetches already reported as failed
  std::set<std::string> seen_;
  std::optional<TrustPolicy> policy_;
  int stallSeconds_;
  int64_t done_ = 0;
  int64_t total_ = 0;
};

Fetched RemoteChecker::get(const std::string& rel, int64_t limit, bool keep, bool sign) {
  Fetched out;
  out.Path = rel;
  BodySink body(keep, sign);
  FetchLimits limits;
  limits.MaxBytes = limit;
  // The total time follows from the limit: a large package may take long
  // on a slow link, a small file may not.
  if (stallSeconds_ > 0) limits.StallSeconds = stallSeconds_;
  Result<FetchResponse> response = fetcher_.Get(base_ + EncodeURLPath(rel), body, limits);
  if (!response) {
    out.Problem = response.error().message();
  } else if (response->Status == 404 || response->Status == 410) {
    out.Missing = true;
  } else if (response->Status != 200) {
    out.Problem = "the server answered HTTP status " + std::to_string(response->Status);
  } else {
    body.Finish(out);
    out.Digest.Size = response->Bytes;
    fetched_[rel] = out.Digest;
  }
  if (!out.Problem.empty()) failed_.insert(rel);
  return out;
}

// Only a clean path within the store is fetched: a row or detail file
// cannot send the check to another host or above the store.
bool RemoteChecker::inStore(const StoreEntry& row, std::string_view what,
                            const std::string& path) {
  if (CheckSnapshotPath(path)) return true;
  problem(row, std::string(what) + " " + Quote(path) + " is not a path within the store");
  return false;
}

const DetailRead& RemoteChecker::detail(const std::string& rel) {
  auto found = details_.find(rel);
  if (found != details_.end()) return found->second;
  DetailRead& read = details_[rel];
  Fetched got = get(rel, kSmallMax, true);
  if (got.Missing) {
    read.Missing = true;
  } else if (!got.Problem.empty()) {
    read.Problem = got.Problem;
  } else if (Result<StoreEntry> entry = DecodeStoreDetail(got.Text); entry) {
    read.Entry = std::move(*entry);
  } else {
    read.Problem = entry.error().message();
  }
  return read;
}

const StoreEntry* RemoteChecker::readDetail(const StoreEntry& row) {
  if (Status s = CheckRowDetailName(row); !s) {
    problem(row, s.error().message());
    return nullptr;
  }
  if (!inStore(row, "detail file", row.Detail)) return nullptr;
  Result<const StoreEntry*> entry = JudgeRowDetail(row, detail(row.Detail));
  if (!entry) {
    problem(row, entry.error().message());
    return nullptr;
  }
  return *entry;
}

void RemoteChecker::checkRow(const StoreEntry& row) {
  if (!seen_.insert(row.ID).second) return problem(row, "listed twice");
  const StoreEntry* entry = readDetail(row);
  if (!entry) return;
  if (std::string line = DisagreementLine(row, *entry); !line.empty()) problem(row, line);
  checkPackage(row, *entry->Package);
  if (!entry->Icon.empty() && inStore(row, "icon", entry->Icon)) {
    Fetched icon = get(entry->Icon, kSmallMax);
    if (icon.Missing) problem(row, "icon " + entry->Icon + " is missing");
    if (!icon.Problem.empty()) problem(row, "icon " + icon.Line());
  }
}

void RemoteChecker::checkPackage(const StoreEntry& row, const StorePackageRef& ref) {
  const std::string& path = ref.Path;
  if (!inStore(row, "package file", path)) return;
  auto found = packages_.find(path);
  if (found == packages_.end()) {
    // A body longer than the recorded size is stopped there.
    found = packages_.emplace(path, get(path, ref.Size, false, policy_.has_value())).first;
    done_ += found->second.Digest.Size;
    if (options_.progress) options_.progress(done_, total_);
  }
  const Fetched& read = found->second;
  if (read.Missing) return problem(row, "package file " + path + " is missing");
  if (!read.Problem.empty()) return problem(row, "package file " + read.Line());
  if (read.Digest.Size != ref.Size) {
    problem(row, "package file " + path + " has " + std::to_string(read.Digest.Size) +
                     " bytes, the detail file says " + std::to_string(ref.Size));
  } else if (read.Digest.SHA256 != ref.SHA256) {
    problem(row, "package file " + path + " has SHA-256 " + read.Digest.SHA256 +
                     ", the detail file says " + ref.SHA256);
  }
  if (policy_) checkSignature(row, ref, read);
}

void RemoteChecker::checkSignature(const StoreEntry& row, const StorePackageRef& ref,
                                   const Fetched& package) {
  const std::string rel = PackageSignaturePath(ref.Path);
  Fetched got = get(rel, kSignatureFileMax, true);
  if (got.Missing) return problem(row, "package file " + ref.Path + " has no signature " + rel);
  if (!got.Problem.empty()) return problem(row, "signature " + got.Line());
  Result<Signature> sig = ParseSignature(got.Text, rel);
  if (!sig) return problem(row, "signature " + rel + ": " + sig.error().message());
  const bool whole = package.Digest.Size == ref.Size;
  if (Status s = CheckPublishedSignature(*policy_, row.ID, row.PackageID, rel, *sig,
                                         whole ? &package.Signed : nullptr);
      !s) {
    problem(row, s.error().message());
  }
}

void RemoteChecker::readPolicy() {
  Fetched got = get(std::string(kPolicyPath), kPolicyFileMax, true);
  if (got.Missing) return;
  if (!got.Problem.empty()) return report_.Problems.push_back(got.Line());
  Result<TrustPolicy> policy = ParseTrustPolicy(got.Text, kPolicyPath);
  if (!policy) return report_.Problems.push_back(policy.error().message());
  policy_ = std::move(*policy);
}

void RemoteChecker::checkSnapshot() {
  const bool withKeys = !options_.keys.empty();
  Fetched text = get(std::string(kSnapshotPath), kSnapshotMax, true);
  if (text.Missing) {
    if (withKeys) report_.Problems.push_back(SnapshotMissingLine());
    return;
  }
  if (!text.Problem.empty()) return report_.Problems.push_back(text.Line());
  if (withKeys) {
    Fetched sig = get(std::string(kSnapshotSignaturePath), kSignatureFileMax, true);
    if (sig.Missing) {
      report_.Problems.push_back(SnapshotSignatureMissingLine());
    } else if (!sig.Problem.empty()) {
      report_.Problems.push_back(sig.Line());
    } else {
      VerifySnapshotSignature(text.Text, sig.Text, options_.keys, report_.Problems);
    }
  }
  std::optional<StoreSnapshot> snapshot =
      JudgeSnapshot(env_, text.Text, withKeys, options_.minVersion, report_.Problems);
  if (snapshot) compareWithSnapshot(*snapshot);
}

// Every file fetched must be listed as it is; every listed file is fetched.
// A server offers no listing, so a served file that nothing names and the
// snapshot leaves out cannot be found from here.
void RemoteChecker::compareWithSnapshot(const StoreSnapshot& snapshot) {
  fetched_.erase(std::string(kSnapshotPath));
  fetched_.erase(std::string(kSnapshotSignaturePath));
  auto compare = [&](const std::string& path, const FileDigest& got, const SnapshotFile& want) {
    if (got.Size != want.Size) {
      report_.Problems.push_back(SnapshotChangedLine(
          path, std::to_string(got.Size) + " bytes, the snapshot says " + std::to_string(want.Size)));
    } else if (got.SHA256 != want.SHA256) {
      report_.Problems.push_back(
          SnapshotChangedLine(path, "SHA-256 " + got.SHA256 + ", the snapshot says " + want.SHA256));
    }
  };
  std::map<std::string, const SnapshotFile*> listed;
  for (const SnapshotFile& file : snapshot.Files) listed[file.Path] = &file;
  const std::map<std::string, FileDigest> before = fetched_;
  for (const auto& [path, digest] : before) {
    auto found = listed.find(path);
    if (found == listed.end()) {
      report_.Problems.push_back(NotInSnapshotLine(path));
    } else {
      compare(path, digest, *found->second);
    }
  }
  for (const SnapshotFile& file : snapshot.Files) {
    if (before.contains(file.Path) || failed_.contains(file.Path)) continue;
    // One byte more than listed tells a longer file from the listed one.
    Fetched got = get(file.Path, file.Size + 1);
    if (got.Missing) {
      report_.Problems.push_back(MissingFromStoreLine(file.Path));
    } else if (!got.Problem.empty()) {
      report_.Problems.push_back(got.Line());
    } else {
      compare(file.Path, got.Digest, file);
    }
  }
}

void RemoteChecker::Run() {
  Fetched index = get(std::string(kIndexFileName), kIndexMax, true);
  std::optional<StoreIndex> rows;
  if (index.Missing) {
    report_.Problems.push_back(std::string(kIndexFileName) + " is missing");
  } else if (!index.Problem.empty()) {
    // A server that does not answer for index.json is not asked for more.
    return report_.Problems.push_back(index.Line());
  } else if (Result<StoreIndex> decoded = DecodeStoreIndex(index.Text); !decoded) {
    report_.Problems.push_back(Error::Wrap("decode index.json", decoded.error()).message());
  } else {
    rows = std::move(*decoded);
  }
  index.Text.clear();
  readPolicy();
  if (rows) {
    report_.Apps = static_cast<int64_t>(rows->Apps.size());
    // The details first, for the total the progress counts towards.
    std::set<std::string> counted;
    for (const StoreEntry& row : rows->Apps) {
      if (row.Detail.empty() || row.Detail == kIndexFileName || !CheckSnapshotPath(row.Detail)) {
        continue;
      }
      const DetailRead& read = detail(row.Detail);
      if (read.Entry && read.Entry->Package && counted.insert(read.Entry->Package->Path).second) {
        total_ += read.Entry->Package->Size;
      }
    }
    for (const StoreEntry& row : rows->Apps) checkRow(row);
  }
  checkSnapshot();
}

}  // namespace

Result<CatalogCheck> CheckRemoteStore(Env& env, Fetcher& fetcher, std::string_view baseURL,
                                      const CheckOptions& options, int stallSeconds) {
  std::string base(TrimSpace(baseURL));
  if (!IsHttpURL(base)) return Fail(Quote(base) + " is not an http:// or https:// URL");
  if (base.back() != '/') base += '/';
  CatalogCheck report;
  RemoteChecker(env, fetcher, std::move(base), options, stallSeconds, report).Run();
  return report;
}

}  // namespace zpa
