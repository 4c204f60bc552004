#include "catalog/http_source.h"

#include "codec/sha256.h"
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

Result<FileDigest> HttpSource::Read(const std::string& rel, int64_t limit, Sink* also) {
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
  if (response->Status == 404 || response->Status == 410) {
    return Fail(Error(rel + ": the server answered HTTP status " + status, ErrorKind::NotFound));
  }
  if (response->Status != 200) {
    failed_.insert(rel);
    return Fail("the server answered HTTP status " + status);
  }
  FileDigest digest{body.Finish(), response->Bytes};
  fetched_[rel] = digest;
  return digest;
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
