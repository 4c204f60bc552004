/*
 * Reads a store's files for the catalog check, with shared logic in StoreSource and a
 * directory-backed source. ReadWhole drains a subclass's Read into a string, and Detail keeps only
 * the most recently decoded detail file. DirectorySource resolves every relative path under its
 * directory and looks a package up with Lstat before reading it. Depending on its PackageReading
 * mode, it then stops at the size, digests the bytes, or verifies the package entry by entry
 * through the private digest helper, which fills in the PackageRead it is handed.
 */
#include "catalog/store_source.h"

#include <sys/stat.h>

#include <algorithm>

#include "codec/file_digest.h"
#include "io/files.h"
#include "verify/package_signature.h"
#include "verify/verify.h"

namespace zpa {

// A failed digest sets Missing only for a not-found error, and Problem carries the message either
// way, so Size stays -1 and SHA256 stays empty.
PackageRead PackageReadOf(const Result<FileDigest>& digest) {
  PackageRead read;
  if (!digest) {
    read.Missing = digest.error().IsNotFound();
    read.Problem = digest.error().message();
    return read;
  }
  read.Size = digest->Size;
  read.SHA256 = digest->SHA256;
  return read;
}

Result<std::string> StoreSource::ReadWhole(const std::string& rel, int64_t limit) {
  StringSink text;
  // The digest result matters only for its failure, because the sink already holds the bytes.
  if (Result<FileDigest> read = Read(rel, limit, &text); !read) return Fail(read.error());
  return std::move(text.out);
}

const DetailRead& StoreSource::Detail(const std::string& rel) {
  // lastDetail_ starts empty, so the first call always reads. Asking for a different rel replaces
  // last_, so a reference returned earlier then shows the new file.
  if (lastDetail_ != rel) {
    last_ = ReadDetail(details_, rel);
    lastDetail_ = rel;
  }
  return last_;
}

std::string DirectorySource::Name(const std::string& rel) const { return JoinPath(dir_, rel); }

Result<FileDigest> DirectorySource::Read(const std::string& rel, int64_t limit, Sink* also) {
  return DigestFile(env_, JoinPath(dir_, rel), also, limit);
}

// Looked up, not read: however large, the file is the store's to serve.
Result<bool> DirectorySource::HasFile(const std::string& rel, int64_t) {
  // Lstat does not follow links, so a link to a regular file answers false rather than describing
  // its target.
  Result<struct stat> st = Lstat(env_, JoinPath(dir_, rel));
  if (!st) return Fail(st.error());
  return S_ISREG(st->st_mode);
}

PackageRead DirectorySource::ReadPackage(const StorePackageRef& ref, bool sign,
                                         const std::function<void(int64_t)>& reading) {
  PackageRead read;
  const std::string path = JoinPath(dir_, ref.Path);
  // The lookup comes first, so a link or other non-regular entry is marked NotRegular and never
  // opened.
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
  // Size comes from stat before any read, so LookUp mode still reports it.
  read.Size = static_cast<int64_t>(st->st_size);
  if (packages_ == PackageReading::LookUp) {
    read.LookedUp = true;
    return read;
  }
  // digest may overwrite Size with the size it actually read.
  digest(path, sign, reading, read);
  return read;
}

// Reads the package file once: its digest, and when deep its verification.
void DirectorySource::digest(const std::string& path, bool sign,
                             const std::function<void(int64_t)>& reading, PackageRead& read) {
  SignedDigestSink signedDigest;
  // Only with sign are the bytes copied into signedDigest as they stream.
  Sink* also = sign ? &signedDigest : nullptr;
  // Digest mode is reached here because LookUp has already returned. On this path the reading
  // callback is not passed on.
  if (packages_ != PackageReading::Verify) {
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
  // The lambda captures reading by reference and drops the total; it is only called while
  // VerifyFile runs.
  if (reading) verify.progress = [&](int64_t done, int64_t) { reading(done); };
  Result<VerifiedPackage> pkg = VerifyFile(path, *file, verify);
  if (!pkg) {
    read.Problem = pkg.error().message();
    return;
  }
  read.SHA256 = pkg->FileSHA256;
  read.Size = pkg->FileSize;
  // Only this path sets Verified, ID and Version, taken from the verified package.
  read.Verified = true;
  read.ID = pkg->ID;
  read.Version = pkg->Version;
  read.Signed = signedDigest.Finish();
}

}  // namespace zpa
