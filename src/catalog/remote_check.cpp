#include "catalog/remote_check.h"

#include <map>
#include <optional>

#include "catalog/http_source.h"
#include "catalog/store_check.h"
#include "codec/file_digest.h"
#include "codec/signature_files.h"
#include "core/text.h"
#include "store/index_stream.h"
#include "store/index_text.h"
#include "store/layout.h"
#include "trust/snapshot.h"
#include "trust/snapshot_check.h"
#include "trust/trust_policy.h"

namespace zpa {

namespace {

constexpr int64_t kIndexMax = int64_t{256} << 20;

// A failed fetch as a line of its own, naming the file.
std::string failedLine(const std::string& rel, const Error& error) {
  return rel + ": " + error.message();
}

class RemoteChecker {
 public:
  RemoteChecker(Env& env, HttpSource& source, const CheckOptions& options, CatalogCheck& report)
      : env_(env), source_(source), options_(options), report_(report) {}

  void Run();

 private:
  void readPolicy();
  void checkSnapshot();
  void compareWithSnapshot(const StoreSnapshot& snapshot);

  Env& env_;
  HttpSource& source_;
  const CheckOptions& options_;
  CatalogCheck& report_;
  std::optional<TrustPolicy> policy_;
};

void RemoteChecker::readPolicy() {
  const std::string rel(kPolicyPath);
  Result<std::string> text = source_.ReadWhole(rel, kPolicyFileMax);
  if (!text) {
    if (!text.error().IsNotFound()) report_.Problems.push_back(failedLine(rel, text.error()));
    return;
  }
  Result<TrustPolicy> policy = ParseTrustPolicy(*text, kPolicyPath);
  if (!policy) return report_.Problems.push_back(policy.error().message());
  policy_ = std::move(*policy);
}

void RemoteChecker::checkSnapshot() {
  const bool withKeys = !options_.keys.empty();
  const std::string rel(kSnapshotPath);
  Result<std::string> text = source_.ReadWhole(rel, kSnapshotMax);
  if (!text) {
    if (!text.error().IsNotFound()) {
      report_.Problems.push_back(failedLine(rel, text.error()));
    } else if (withKeys) {
      report_.Problems.push_back(SnapshotMissingLine());
    }
    return;
  }
  if (withKeys) {
    const std::string sigRel(kSnapshotSignaturePath);
    Result<std::string> sig = source_.ReadWhole(sigRel, kSignatureFileMax);
    if (sig) {
      VerifySnapshotSignature(*text, *sig, options_.keys, report_.Problems);
    } else if (sig.error().IsNotFound()) {
      report_.Problems.push_back(SnapshotSignatureMissingLine());
    } else {
      report_.Problems.push_back(failedLine(sigRel, sig.error()));
    }
  }
  std::optional<StoreSnapshot> snapshot =
      JudgeSnapshot(env_, *text, withKeys, options_.minVersion, report_.Problems);
  if (snapshot) compareWithSnapshot(*snapshot);
}

// Every file fetched must be listed as it is; every listed file is fetched.
// A server offers no listing, so a served file that nothing names and the
// snapshot leaves out cannot be found from here.
void RemoteChecker::compareWithSnapshot(const StoreSnapshot& snapshot) {
  std::map<std::string, FileDigest> before = source_.Fetched();
  before.erase(std::string(kSnapshotPath));
  before.erase(std::string(kSnapshotSignaturePath));
  auto compare = [&](const std::string& path, const FileDigest& got, const SnapshotFile& want) {
    if (got.Size != want.Size) {
      report_.Problems.push_back(SnapshotChangedLine(
          path,
          std::to_string(got.Size) + " bytes, the snapshot says " + std::to_string(want.Size)));
    } else if (got.SHA256 != want.SHA256) {
      report_.Problems.push_back(SnapshotChangedLine(
          path, "SHA-256 " + got.SHA256 + ", the snapshot says " + want.SHA256));
    }
  };
  std::map<std::string, const SnapshotFile*> listed;
  for (const SnapshotFile& file : snapshot.Files) listed[file.Path] = &file;
  for (const auto& [path, digest] : before) {
    auto found = listed.find(path);
    if (found == listed.end()) {
      report_.Problems.push_back(NotInSnapshotLine(path));
    } else {
      compare(path, digest, *found->second);
    }
  }
  for (const SnapshotFile& file : snapshot.Files) {
    if (before.contains(file.Path) || source_.Failed().contains(file.Path)) continue;
    // One byte more than listed tells a longer file from the listed one.
    Result<FileDigest> got = source_.Read(file.Path, file.Size + 1, nullptr);
    if (got) {
      compare(file.Path, *got, file);
    } else if (got.error().IsNotFound()) {
      report_.Problems.push_back(MissingFromStoreLine(file.Path));
    } else {
      report_.Problems.push_back(failedLine(file.Path, got.error()));
    }
  }
}

void RemoteChecker::Run() {
  const std::string indexRel(kIndexFileName);
  // index.json is fetched into memory of its own, given back as its rows
  // are judged (store/index_stream.h).
  std::optional<IndexStream> rows;
  Result<IndexText> text = IndexText::Reserve(env_, kIndexMax);
  if (!text) return report_.Problems.push_back(failedLine(indexRel, text.error()));
  if (Result<FileDigest> index = source_.Read(indexRel, kIndexMax, &*text); !index) {
    // A server that does not answer for index.json is not asked for more.
    if (!index.error().IsNotFound()) {
      return report_.Problems.push_back(failedLine(indexRel, index.error()));
    }
    report_.Problems.push_back(indexRel + " is missing");
  } else if (Result<IndexStream> decoded = IndexStream::Open(std::move(*text), indexRel);
             !decoded) {
    report_.Problems.push_back(decoded.error().message());
  } else {
    rows.emplace(std::move(*decoded));
  }
  readPolicy();
  if (rows) {
    report_.Apps = rows->Rows();
    RowChecker checker(env_, source_, policy_ ? &*policy_ : nullptr, options_.progress,
                       report_.Problems);
    if (Status s = checker.Check(*rows); !s) report_.Problems.push_back(s.error().message());
    rows.reset();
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
  HttpSource source(fetcher, std::move(base), stallSeconds);
  RemoteChecker(env, source, options, report).Run();
  return report;
}

}  // namespace zpa
