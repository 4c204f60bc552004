// A store as hosts see it: its files fetched from the web server (or CDN,
// or object store) that serves it, through a Fetcher.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "catalog/store_source.h"
#include "net/http_fetch.h"

namespace zpa {

// Each file is fetched from `base` (an http or https URL ending in "/")
// followed by its percent-encoded path, and only when it is a clean path
// within the store (CheckSnapshotPath). A 404 or 410 is a missing file; any
// other status than 200 is a problem ("the server answered HTTP status
// 302"), and so is a fetch that fails (its error). Every fetch has a size
// limit, a package's its recorded size, and the time limits FetchLimits
// sets out; a response that stalls for `stallSeconds` (FetchLimits' default
// when 0) fails. A server offers no listing and no look-up: a file is known
// to be there only by fetching it.
class HttpSource : public StoreSource {
 public:
  HttpSource(Fetcher& fetcher, std::string base, int stallSeconds);

  Status Reachable(std::string_view rel) const override;
  std::string Name(const std::string& rel) const override { return rel; }
  Result<FileDigest> Read(const std::string& rel, int64_t limit, Sink* also) override;
  Result<bool> HasFile(const std::string& rel, int64_t limit) override;
  PackageRead ReadPackage(const StorePackageRef& ref, bool sign,
                          const std::function<void(int64_t)>& reading) override;
  // A server that did not give a package is asked nothing more about it.
  bool JudgesSignatureOfUnreadPackage() const override { return false; }

  // Every file fetched whole so far, by path.
  const std::map<std::string, FileDigest>& Fetched() const { return fetched_; }
  // The paths whose fetch failed (a missing file is not a failure).
  const std::set<std::string>& Failed() const { return failed_; }

 private:
  Result<std::string> readDetail(const std::string& rel);

  Fetcher& fetcher_;
  std::string base_;
  int stallSeconds_;
  std::map<std::string, FileDigest> fetched_;
  std::set<std::string> failed_;
  std::map<std::string, Error> detailFailures_;
};

}  // namespace zpa
