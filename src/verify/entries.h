// Stage 2 of reading a package (archive -> entries -> package scan -> verify):
// the first pass over the archive and what it yields (entries.cpp), the
// bounded reads it is made of (bounded_reads.cpp), and what the wizard
// bindings feed, for the summary (wizard_targets.cpp). Internal to the
// verify room.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codec/hash_worker.h"
#include "codec/sha256.h"
#include "core/error.h"
#include "core/stream.h"
#include "manifest/manifest.h"
#include "verify/package_contents.h"
#include "wizard/bindings.h"

namespace zpa {

class PackageArchive;

// Looks a package path up by any text, without making a string of it.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
// What the scan learns of one regular file.
struct PackageFile {
  int64_t Size = 0;  // as its header declares
  // Of its content; checksums.json has none, and manifest.json gets its own
  // once the manifest is judged.
  std::optional<Digest> SHA256;
};
// Package path to its file.
using PackageFiles = std::unordered_map<std::string, PackageFile, PathHash, std::equal_to<>>;

// What one pass over the archive yields.
struct PackageEntries {
  std::string Manifest;   // content of manifest.json, empty when absent
  std::string Checksums;  // content of checksums.json, empty when absent
  PackageFiles Files;     // every regular file
  int64_t EntryCount = 0; // regular files
  PackageContents Kept;   // see ScanKeep
};

// Which files' content a scan keeps besides the two metadata files.
struct ScanKeep {
  // Called with the bytes of manifest.json; names the files to keep, each
  // with its limit (larger ones are only hashed).
  std::function<WantedFiles(std::string_view manifest)> want;
  // Until manifest.json is seen, files it accepts are kept on the chance
  // that they are wanted, within a fixed budget.
  std::function<bool(std::string_view name, int64_t size)> guess;
};

// Hashes entry contents on the hasher's thread in batches: contents are read
// straight into the batch, small files sharing one, so the thread is woken
// once per batch rather than once per read. Each entry's digest lands in a
// result slot of the worker; `Pending` says whose.
class BatchHasher {
 public:
  BatchHasher(HashWorker& worker, size_t& nextSlot);
  // Reads `in` to its end; its digest goes to `file` once the worker is done.
  Status Hash(Source& in, PackageFile& file);
  // Hands the last batch over.
  Status Flush();
  // Result slot and file of every hash handed over.
  std::vector<std::pair<size_t, PackageFile*>> Pending;

 private:
  void next();

  HashWorker& worker_;
  size_t& nextSlot_;
  std::string batch_;
  std::vector<HashWorker::Piece> pieces_;
  size_t used_ = 0;
};

// The first pass over an open archive, up to its end marker. Entries are
// hashed by `hasher` when given (their digests then come from its slots),
// on the calling thread otherwise.
Result<PackageEntries> scanPackageEntries(PackageArchive& archive, const ScanKeep& keep,
                                          BatchHasher* hasher);

// A wizard file loader over a scan's files and the forms read. It keeps
// references: both tables must outlive the loader.
WizardFileLoader packageWizardFile(const PackageFiles& files, const PackageContents& payloads);

// Reads `in` to its end, failing with "package metadata is too large" when it
// holds more than `limit` bytes. Never reads more than limit + 1 bytes.
// `expected`, the size the entry's header gives, only sizes the buffer.
Result<std::string> readLimited(Source& in, int64_t limit, int64_t expected = 0);

// SHA-256 of everything `in` yields; more than maxPackageFileSize bytes fail
// with "package file is too large".
Result<Digest> hashReader(Source& in);

// The wizard field bound to the preferred port, or empty.
std::string wizardPortField(const Manifest& m);
// Wizard field name to a description of what its binding feeds.
std::map<std::string, std::string> wizardBindingTargets(const Manifest& m);

}  // namespace zpa
