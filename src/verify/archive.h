// Stage 1 of reading a package (archive -> entries -> package scan -> verify):
// the package file entry by entry: the raw bytes, their gzip layer, an
// optional read-ahead and the tar layer, with failures worded as every
// package reader reports them ("open gzip stream: ...", "read tar: ...") and
// names checked as package paths. The verify room's own: it starts no thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/gzip.h"
#include "codec/tar.h"
#include "core/error.h"
#include "io/file_source.h"
#include "io/files.h"
#include "work/read_ahead.h"

namespace zpa {

// A name from inside a package as error messages show it: as it is, or in
// the quoted, escaped form when it holds control or other non-printable
// characters that would otherwise reach the terminal.
std::string DisplayName(std::string_view name);

class PackageArchive {
 public:
  // Opens the file and checks the gzip header. An open failure is the file
  // system's error; a stream that is not gzip gives "open gzip stream: %w".
  static Result<std::unique_ptr<PackageArchive>> Open(Env& env, const std::string& path);
  // The same over the raw bytes of a package the caller reads. With
  // `readAhead`, the tar layer reads through a ReadAhead whose thread the
  // caller runs (or stops), with `companion` beside the data.
  static Result<std::unique_ptr<PackageArchive>> Open(Source& raw, bool readAhead = false,
                                                      ReadAhead::Companion companion = {});

  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;
  ~PackageArchive();

  // The next entry, or nullopt after the last. Header faults and early ends
  // give "read tar: %w"; a name that is not a clean package path gives the
  // package path rule's message. Unread content of the previous entry is skipped.
  Result<std::optional<TarEntry>> Next();

  // The content of the current entry; read failures read "read tar: %w".
  Source& Content();

  // The read-ahead, when opened with one.
  ReadAhead* Ahead();
  // The gzip layer, for what follows the tar end marker.
  GzipReader& Gzip();

 private:
  PackageArchive();
  struct Impl;
  static Result<std::unique_ptr<PackageArchive>> start(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zpa
