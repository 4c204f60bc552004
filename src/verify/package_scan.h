// Stage 3 of reading a package (archive -> entries -> package scan -> verify):
// the pipeline's one owner. A PackageScan reads a package file through: the
// raw bytes (shown to the file digest, the copy and progress), gzip, a
// read-ahead, tar, and a hasher for the entries. It is the
// only place that starts threads, as Workers through the file's Env: one
// inflates ahead of the tar reader, one hashes; either falls back to the
// calling thread when it cannot start.
//
// Threads and callbacks: everything the caller hands in (the copy sink,
// progress) runs on the thread that made the PackageScan, never on its own
// threads; an exception on one of its threads becomes an Error; digests are
// filled in by entry after the last wait for the hasher; the destructor stops
// the read-ahead first (it reads the file), then the hasher.
//
// Internal to the verify room: other rooms use VerifyFile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/hash_worker.h"
#include "core/error.h"
#include "core/stream.h"
#include "io/files.h"
#include "verify/archive.h"
#include "verify/entries.h"
#include "work/worker.h"

namespace zpa {

// Packages from this size on are inflated (and hashed, see startThreads) on
// threads of their own.
inline constexpr int64_t kThreadedScanFrom = 1 << 20;
// What may follow the tar end marker inside its gzip member, inflated: the
// zero padding tar tools add, with room to spare.
inline constexpr int64_t kMaxAfterEndMarker = 1 << 20;

class PackageScan {
 public:
  struct Options {
    bool digest = false;   // the SHA-256 and size of the file's own bytes
    Sink* copy = nullptr;  // every byte of the file, once and in order
    Progress progress;     // the file's bytes read so far, of its size
  };

  // Over `file`, read from its current position; `path` names it in errors.
  PackageScan(std::string path, File& file, Options options);
  ~PackageScan();
  PackageScan(const PackageScan&) = delete;
  PackageScan& operator=(const PackageScan&) = delete;

  // The first pass: every entry checked and hashed up to the tar end
  // marker, then the rest of its gzip member drained and its trailer
  // checked; with `digest` or `copy`, the file is then read to its end.
  Result<PackageEntries> Entries(const ScanKeep& keep);
  // After Entries, with Options::digest.
  const std::string& FileSHA256() const { return fileSHA256_; }
  int64_t FileSize() const { return delivered_; }

  // A second pass over the same open file, from where the first began: the
  // content of each named file (each known from `first`, within `limit`),
  // checked against the first pass's digests. Stops once all are read.
  Result<PackageContents> Reread(const std::set<std::string>& names, int64_t limit,
                                 const PackageEntries& first);

 private:
  class RawInput;
  class EntryHasher;
  Status open();
  void startThreads();
  void stopThreads();
  Status deliver(std::string raw);
  Status finishArchive();
  Status drainMember(const ReadAhead::Left& left);
  Status readFileToEnd();
  Status finishFileDigest();
  Status threadFailure();
  Result<PackageEntries> scanEntries(const ScanKeep& keep);

  const std::string path_;
  File& file_;
  const Options options_;
  const std::thread::id caller_ = std::this_thread::get_id();
  int64_t start_ = -1;  // the file offset the first pass began at
  int64_t total_ = 0;   // the file's size, for progress
  std::unique_ptr<RawInput> raw_;
  std::unique_ptr<PackageArchive> archive_;
  HashWorker hasher_;
  bool hashing_ = false;  // the hasher's thread runs
  bool hashEntries_ = false;  // entries are hashed there too
  // The threads, started through the file's Env; the read-ahead's is
  // stopped first (see stopThreads).
  std::optional<Worker> aheadWorker_;
  std::optional<Worker> hashWorker_;
  size_t nextSlot_ = 0;           // the hasher's next result slot
  // The file's own digest, on the hasher's thread in batches when it runs.
  HashWorker::Hash fileHash_;
  std::string fileBatch_;
  std::string fileSHA256_;
  int64_t delivered_ = 0;
};

}  // namespace zpa
