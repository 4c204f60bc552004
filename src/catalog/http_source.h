// A store as hosts see it: its files fetched from the web server (or CDN,
// or object store) that serves it, through a Fetcher.
#pragma once

#include <deque>
#include <map>
#include <optional>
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
  Result<bool> HasFile(const std::string& rel, int64_t limit) override;
  PackageRead ReadPackage(const StorePackageRef& ref, bool sign,
                          const std::function<void(int64_t)>& reading) override;
  // A server that did not give a package is asked nothing more about it.
  bool JudgesSignatureOfUnreadPackage() const override { return false; }

  // A file fetched lately is not fetched again when only its digest is asked
  // for: the digest of the same bytes is given (or the same answer that the
  // server has no such file), so that the snapshot judges what the rows
  // were judged by.
  Result<FileDigest> Read(const std::string& rel, int64_t limit, Sink* also) override;
  // The paths whose fetch failed (a missing file is not a failure).
  bool Failed(const std::string& rel) const override { return failed_.contains(rel); }

 private:
  Result<std::string> readDetail(const std::string& rel);

  Fetcher& fetcher_;
  std::string base_;
  int stallSeconds_;
  Result<FileDigest> fetch(const std::string& rel, int64_t limit, Sink* also);

  // The digests of the files fetched last, the newest at the back (none for
  // one the server does not have); and of every file of no app's kind
  // (index.json, the trust policy, the page).
  std::deque<std::pair<std::string, std::optional<FileDigest>>> recent_;
  std::map<std::string, FileDigest> kept_;
  std::set<std::string> failed_;
  std::map<std::string, Error> detailFailures_;
};

}  // namespace zpa
