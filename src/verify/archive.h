// Reading a package file entry by entry: the file, its gzip layer and its
// tar layer, with failures worded as every package reader reports them
// ("open gzip stream: ...", "read tar: ...") and names checked as package paths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "base/gzip.h"
#include "base/stream.h"
#include "base/tar.h"

namespace zpa {

// A name from inside a package as error messages show it: as it is, or in
// the quoted, escaped form when it holds control or other non-printable
// characters that would otherwise reach the terminal.
std::string displayName(std::string_view name);

// Opens a package file for reading. A FIFO is not waited on: it reads as empty.
Result<File> openPackageFile(const std::string& path);

// Watches the package file's own bytes as an archive reads them.
struct RawTap {
  Sink* sink = nullptr;  // every byte of the file, once and in order
  std::function<void(int64_t)> read;  // the number of bytes read so far
};

class PackageArchive {
 public:
  // Opens the file and checks the gzip header. An open failure is the file
  // system's error; a stream that is not gzip gives "open gzip stream: %w".
  static Result<std::unique_ptr<PackageArchive>> Open(const std::string& path);
  // The same over a file the caller opened (with openPackageFile) and keeps
  // open, read from its current position, with every byte shown to `tap`.
  // With `readAhead`, a second thread reads and inflates the file ahead of
  // the entries being read (the tap is then called from it); worth it for
  // large packages.
  static Result<std::unique_ptr<PackageArchive>> Open(File& file, RawTap tap,
                                                      bool readAhead = false);

  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;
  ~PackageArchive();

  // The next entry, or nullopt after the last. Header faults and early ends
  // give "read tar: %w"; a name that is not a clean package path gives the
  // package path rule's message. Unread content of the previous entry is skipped.
  Result<std::optional<TarEntry>> Next();

  // The content of the current entry; read failures read "read tar: %w".
  Source& content();

  // Reads whatever the file holds after the archive, so that the tap has
  // seen the whole file.
  Status ReadToEnd();

 private:
  PackageArchive();
  struct Impl;
  static Result<std::unique_ptr<PackageArchive>> start(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zpa
