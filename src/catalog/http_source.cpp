#include "catalog/http_source.h"

#include "codec/sha256.h"
#include "store/layout.h"
#include "trust/snapshot.h"
#include "verify/package_signature.h"

namespace zpa {

namespace {

// Digests a body as it arrives, and passes it on.
class DigestSink : public Sink {
 public:
  explicit DigestSink(Sink* also) : also_(also) {}
  Status Write(std::string_view data) override {
    sha_.Update(data);
    return also_ ? also_->Write(data) : Status{};
  }
  std::string Finish() { return HexDigest(sha_.Finish()); }

 private:
  Sink* also_;
  Sha256 sha_;
};

// The error of a file the server does not have.
Error missing(const std::string& rel, const std::string& status = "404") {
  return Error(rel + ": the server answered HTTP status " + status, ErrorKind::NotFound);
}

}  // namespace

HttpSource::HttpSource(Fetcher& fetcher, std::string base, int stallSeconds)
    : StoreSource([this](const std::string& rel) { return readDetail(rel); }),
      fetcher_(fetcher),
      base_(std::move(base)),
      stallSeconds_(stallSeconds) {}

// A detail file whose fetch failed is not asked for again: the check reads
// each detail file twice (catalog/store_check.h), and a server that stalls
// is waited on once.
Result<std::string> HttpSource::readDetail(const std::string& rel) {
  if (auto failed = detailFailures_.find(rel); failed != detailFailures_.end()) {
    return Fail(failed->second);
  }
  Result<std::string> text = ReadWhole(rel, kDetailFileMax);
  if (!text && !text.error().IsNotFound()) detailFailures_.emplace(rel, text.error());
  return text;
}

Status HttpSource::Reachable(std::string_view rel) const { return CheckSnapshotPath(rel); }

// Enough for the files of the row being checked.
constexpr size_t kRecentFetches = 16;

Result<FileDigest> HttpSource::Read(const std::string& rel, int64_t limit, Sink* also) {
  // Only a digest is asked for: one of the same bytes will do.
  if (also == nullptr) {
    if (auto kept = kept_.find(rel); kept != kept_.end()) return kept->second;
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
      if (it->first != rel) continue;
      if (it->second) return *it->second;
      return Fail(missing(rel));
    }
  }
  Result<FileDigest> got = fetch(rel, limit, also);
  if (!got && !got.error().IsNotFound()) return got;
  if (got && !ClassifyStorePath(rel)) {
    kept_[rel] = *got;
  } else {
    recent_.emplace_back(rel, got ? std::optional<FileDigest>(*got) : std::nullopt);
    if (recent_.size() > kRecentFetches) recent_.pop_front();
  }
  return got;
}

Result<FileDigest> HttpSource::fetch(const std::string& rel, int64_t limit, Sink* also) {
  DigestSink body(also);
  FetchLimits limits;
  limits.MaxBytes = limit;
  // The total time follows from the limit: a large package may take long
  // on a slow link, a small file may not.
  if (stallSeconds_ > 0) limits.StallSeconds = stallSeconds_;
  Result<FetchResponse> response = fetcher_.Get(base_ + EncodeURLPath(rel), body, limits);
  if (!response) {
    failed_.insert(rel);
    return Fail(response.error());
  }
  const std::string status = std::to_string(response->Status);
  if (response->Status == 404 || response->Status == 410) return Fail(missing(rel, status));
  if (response->Status != 200) {
    failed_.insert(rel);
    return Fail("the server answered HTTP status " + status);
  }
  return FileDigest{body.Finish(), response->Bytes};
}

Result<bool> HttpSource::HasFile(const std::string& rel, int64_t limit) {
  if (Result<FileDigest> read = Read(rel, limit, nullptr); !read) return Fail(read.error());
  return true;
}

// A body longer than the recorded size is stopped there.
PackageRead HttpSource::ReadPackage(const StorePackageRef& ref, bool sign,
                                    const std::function<void(int64_t)>&) {
  SignedDigestSink signedDigest;
  PackageRead read = PackageReadOf(Read(ref.Path, ref.Size, sign ? &signedDigest : nullptr));
  if (sign && read.Problem.empty()) read.Signed = signedDigest.Finish();
  return read;
}

}  // namespace zpa
