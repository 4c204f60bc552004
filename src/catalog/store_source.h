// A store's files as catalog check reads them, by their paths relative to
// the store: from its directory (DirectorySource, over the Env) or from the
// web server that serves it (HttpSource, catalog/http_source.h). The check
// itself (catalog/store_check.h) is the same over either.
//
// A file the store does not have fails with an error whose IsNotFound() is
// true; every other failure is a problem with the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/file_digest.h"
#include "codec/signing.h"
#include "core/error.h"
#include "core/stream.h"
#include "io/env.h"
#include "store/detail_file.h"
#include "store/index.h"

namespace zpa {

// A package file as the check read it (once, whatever the number of rows
// that name it).
struct PackageRead {
  bool Missing = false;
  bool NotRegular = false;  // a link, FIFO, device or directory: never read
  std::string Problem;      // why it could not be read (or verified)
  int64_t Size = -1;        // -1 when not even that is known
  std::string SHA256;       // empty when it could not be digested
  bool Verified = false;    // read entry by entry: ID and Version are its manifest's
  bool LookedUp = false;    // only looked up: Size is known, the bytes were not read
  std::string ID;
  std::string Version;
  Blake2bDigest Signed{};  // when asked for: what a signature of it signs

  // Read whole, with the recorded size: Signed is what a signature signs.
  bool Whole(const StorePackageRef& ref) const {
    return Problem.empty() && Size == ref.Size && !SHA256.empty();
  }
};

// The read of a package file that was digested as it is, or failed.
PackageRead PackageReadOf(const Result<FileDigest>& digest);

class StoreSource {
 public:
  virtual ~StoreSource() = default;

  // Why the check must not ask for `rel` at all, or nothing.
  virtual Status Reachable(std::string_view rel) const = 0;
  // The name that messages about the content of `rel` give it.
  virtual std::string Name(const std::string& rel) const = 0;
  // Streams the file `rel` through SHA-256, and into `also` when given; a
  // file longer than `limit` bytes fails.
  virtual Result<FileDigest> Read(const std::string& rel, int64_t limit, Sink* also) = 0;
  // Whether the store has `rel` as a regular file of its own (false:
  // something else stands there). A source that cannot tell without reading
  // the file reads it, at most `limit` bytes.
  virtual Result<bool> HasFile(const std::string& rel, int64_t limit) = 0;
  // The package file `ref` names, read once through SHA-256 and, with
  // `sign`, the digest a signature signs. `reading` (when set) is told the
  // bytes read so far while a long read goes on.
  virtual PackageRead ReadPackage(const StorePackageRef& ref, bool sign,
                                  const std::function<void(int64_t)>& reading) = 0;
  // Whether the signature of a package that is missing or could not be read
  // is still judged (its key, without its bytes).
  virtual bool JudgesSignatureOfUnreadPackage() const = 0;

  // Whether reading `rel` failed before (and was reported by whoever read
  // it); a source that cannot fail that way says no.
  virtual bool Failed(const std::string&) const { return false; }

  // The file `rel` whole, at most `limit` bytes.
  Result<std::string> ReadWhole(const std::string& rel, int64_t limit);
  // The detail file `rel`, read and decoded. Only the last one read is
  // kept: asked for again at once, it is not read again. The reference holds
  // until another is asked for.
  const DetailRead& Detail(const std::string& rel);

 protected:
  // Detail files are read through `details`.
  explicit StoreSource(DetailReader details) : details_(std::move(details)) {}

 private:
  DetailReader details_;
  std::optional<std::string> lastDetail_;
  DetailRead last_;
};

// How a DirectorySource takes a package file: read through SHA-256; read
// and verified entry by entry too, its manifest's id and version kept; or
// only looked up, for its size, so that a store of any size is checked in
// the time its metadata takes.
enum class PackageReading { Digest, Verify, LookUp };

// The store directory `dir` (absolute, locked). Every file is taken only as
// a regular file of its own; a package file is looked up before it is read,
// so a longer one is read whole and its size told.
class DirectorySource : public StoreSource {
 public:
  DirectorySource(Env& env, std::string dir, PackageReading packages)
      : StoreSource(StoreDetailReader(env, dir)),
        env_(env),
        dir_(std::move(dir)),
        packages_(packages) {}

  // The detail files refuse a path that is not clean, and the entry rules
  // every other path that is not: nothing more to refuse here.
  Status Reachable(std::string_view) const override { return {}; }
  std::string Name(const std::string& rel) const override;
  Result<FileDigest> Read(const std::string& rel, int64_t limit, Sink* also) override;
  Result<bool> HasFile(const std::string& rel, int64_t limit) override;
  PackageRead ReadPackage(const StorePackageRef& ref, bool sign,
                          const std::function<void(int64_t)>& reading) override;
  bool JudgesSignatureOfUnreadPackage() const override { return true; }

 private:
  void digest(const std::string& path, bool sign, const std::function<void(int64_t)>& reading,
              PackageRead& read);

  Env& env_;
  std::string dir_;
  PackageReading packages_;
};

}  // namespace zpa
