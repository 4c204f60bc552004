#include "catalog/remote_check.h"

#include <cstdio>
#include <map>
#include <optional>

#include "catalog/http_source.h"
#include "catalog/snapshot_chain.h"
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
  // A server offers no listing: a served file that nothing names and the
  // snapshot leaves out cannot be found from here.
  SnapshotChain chain(
      env_, source_,
      [this](const std::string& rel, int64_t limit) -> Result<std::string> {
        Result<std::string> text = source_.ReadWhole(rel, limit);
        if (!text && !text.error().IsNotFound()) return Fail(failedLine(rel, text.error()));
        return text;
      },
      options_, P_tmpdir, report_.Problems);
  const bool following = chain.Begin();
  if (rows) {
    report_.Apps = rows->Rows();
    RowChecker checker(env_, source_, policy_ ? &*policy_ : nullptr, options_.progress,
                       report_.Problems);
    if (following) {
      checker.Observe(
          [&](const StoreEntry& row, const StoreEntry* detail) { chain.Row(row, detail); });
    }
    if (Status s = checker.Check(*rows); !s) report_.Problems.push_back(s.error().message());
    rows.reset();
  }
  chain.Finish(nullptr);
}

}  // namespace

Result<CatalogCheck> CheckRemoteStore(Env& env, Fetcher& fetcher, std::string_view baseURL,
                                      const CheckOptions& options, int stallSeconds) {
  // A server is asked for files whole: a package's size is known only by
  // fetching it, so a check over HTTP that reads no package cannot be made.
  if (options.quick) return Fail("--quick works on a store directory, not with --url");
  std::string base(TrimSpace(baseURL));
  if (!IsHttpURL(base)) return Fail(Quote(base) + " is not an http:// or https:// URL");
  if (base.back() != '/') base += '/';
  CatalogCheck report;
  HttpSource source(fetcher, std::move(base), stallSeconds);
  RemoteChecker(env, source, options, report).Run();
  return report;
}

}  // namespace zpa
