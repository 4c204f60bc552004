#include "verify/package_scan.h"

#include <sys/stat.h>

#include <utility>

#include "codec/gzip.h"
#include "codec/sha256.h"

namespace zpa {

namespace {

constexpr size_t kRawPiece = 256 << 10;

// The member's leftovers, inflated by the read-ahead or by the drain, counted
// together against one limit and reported with it.
std::unexpected<Error> tooMuchAfterEnd() {
  return FailWrap("read tar", TooMuchAfterEndError(kMaxAfterEndMarker));
}

}  // namespace

// The package file's bytes: read from the descriptor's position (the first
// pass) or from a fixed offset with pread (a second pass, which leaves the
// position alone). When someone listens, the bytes are also kept until taken.
class PackageScan::RawInput : public Source {
 public:
  RawInput(File& file, bool keep, int64_t at = -1) : file_(file), keep_(keep), at_(at) {}

  Result<size_t> Read(char* buf, size_t n) override {
    Result<size_t> got = at_ < 0 ? file_.Read(buf, n) : readAt(buf, n);
    if (got && keep_) pending_.append(buf, *got);
    return got;
  }
  // The bytes read since the last take.
  std::string take() {
    std::string out;
    out.swap(pending_);
    return out;
  }

 private:
  Result<size_t> readAt(char* buf, size_t n) {
    Result<size_t> got = file_.ReadAt(buf, n, at_);
    if (got) at_ += static_cast<int64_t>(*got);
    return got;
  }

  File& file_;
  const bool keep_;
  int64_t at_;
  std::string pending_;
};

PackageScan::PackageScan(std::string path, File& file, Options options)
    : path_(std::move(path)), file_(file), options_(std::move(options)) {}

// The one shutdown order: the read-ahead reads the file and feeds the tar
// reader, so it stops first; the hasher then finishes what it holds.
PackageScan::~PackageScan() { stopThreads(); }

void PackageScan::stopThreads() {
  if (archive_ && archive_->Ahead()) archive_->Ahead()->Stop();
  if (aheadWorker_) (void)aheadWorker_->Stop();
  hasher_.Stop();
  if (hashWorker_) (void)hashWorker_->Stop();
}

void PackageScan::startThreads() {
  ReadAhead& ahead = *archive_->Ahead();
  if (total_ < kThreadedScanFrom) {
    ahead.Stop();  // small: everything in place
    return;
  }
  // Entries go to the hasher's thread only when it has a core of its own:
  // with two, the calling thread hashes them while the read-ahead inflates,
  // which costs fewer hand-offs. The file's own digest (an import) always
  // goes there. Either falls back to the calling thread when the Env gives no thread:
  // the worker then asks its loop to stop before running it in place.
  Env& env = file_.env();
  hashEntries_ = env.Cores() > 2;
  if (options_.digest || hashEntries_) {
    hashWorker_.emplace(env, "package scan",
                        Worker::Job{[this] { hasher_.Run(); }, [this] { hasher_.Stop(); }});
    hashing_ = hashWorker_->Threaded();
  }
  aheadWorker_.emplace(env, "package scan",
                       Worker::Job{[&ahead] { ahead.Run(); }, [&ahead] { ahead.Stop(); }});
}

Status PackageScan::threadFailure() {
  for (const std::optional<Worker>* worker : {&aheadWorker_, &hashWorker_}) {
    if (!*worker) continue;
    if (std::optional<Error> failure = (*worker)->Failure()) return Fail(*failure);
  }
  return {};
}

Status PackageScan::open() {
  auto st = file_.Stat();
  total_ = st && S_ISREG(st->st_mode) ? static_cast<int64_t>(st->st_size) : 0;
  start_ = file_.Offset().value_or(-1);
  const bool listen = options_.digest || options_.copy || options_.progress;
  raw_ = std::make_unique<RawInput>(file_, listen);
  if (options_.digest) fileHash_ = std::make_shared<Sha256>();
  ReadAhead::Companion companion;
  if (listen) {
    companion.take = [this] { return raw_->take(); };
    companion.give = [this](std::string raw) { return deliver(std::move(raw)); };
  }
  auto archive = PackageArchive::Open(*raw_, true, std::move(companion));
  if (!archive) return Fail(archive.error());
  archive_ = std::move(*archive);
  startThreads();
  return {};
}

// The file's bytes reach the copy, the digest and progress here, on the
// calling thread only, in the order they were read.
Status PackageScan::deliver(std::string raw) {
  if (std::this_thread::get_id() != caller_) {
    return Fail("package scan: file bytes handed over off the calling thread");
  }
  if (raw.empty()) return {};
  delivered_ += static_cast<int64_t>(raw.size());
  if (options_.copy) {
    if (Status s = options_.copy->Write(raw); !s) return s;
  }
  if (options_.digest) {
    if (hashing_) {
      const size_t n = raw.size();
      if (Status s = hasher_.Submit(std::move(raw), {HashWorker::Piece{fileHash_, 0, n}}); !s)
        return s;
    } else {
      fileHash_->Update(raw);
    }
  }
  if (options_.progress) options_.progress(delivered_, total_);
  return {};
}

Result<PackageEntries> PackageScan::Entries(const ScanKeep& keep) {
  if (Status s = open(); !s) return Fail(s.error());
  std::optional<BatchHasher> batches;
  if (hashing_ && hashEntries_) batches.emplace(hasher_, nextSlot_);
  auto scan = scanPackageEntries(*archive_, keep, batches ? &*batches : nullptr);
  if (!scan) return Fail(scan.error());
  if (batches) {
    if (Status s = batches->Flush(); !s) return Fail(s.error());
  }
  if (Status s = finishArchive(); !s) return Fail(s.error());
  if (Status s = finishFileDigest(); !s) return Fail(s.error());
  if (batches) {
    // The last wait: only now are the digests read, by entry.
    if (Status s = hasher_.Wait(); !s) return Fail(s.error());
    for (auto [slot, file] : batches->Pending) {
      file->SHA256 = hasher_.Result(slot);
      if (!file->SHA256) return Fail("package scan: a file's digest is missing");
    }
  }
  if (Status s = threadFailure(); !s) return Fail(s.error());
  return scan;
}

// After the tar end marker: the read-ahead stops, the rest of the member is
// drained and its trailer checked, and the file is read to its end when its
// bytes are wanted whole.
Status PackageScan::finishArchive() {
  ReadAhead& ahead = *archive_->Ahead();
  ahead.Stop();
  if (aheadWorker_) (void)aheadWorker_->Stop();
  auto left = ahead.Drop();
  if (!left) return Fail(left.error());
  if (Status s = drainMember(*left); !s) return s;
  if (options_.digest || options_.copy) return readFileToEnd();
  return {};
}

// What the read-ahead inflated past the end marker counts against the limit.
// It never reads on past the end of the member that holds the end marker, so
// its failure is that member's; when it reached the member's end, the trailer
// was checked there, and what follows the member is not read at all.
Status PackageScan::drainMember(const ReadAhead::Left& left) {
  if (left.failure) return FailWrap("read tar", *left.failure);
  if (left.dropped > kMaxAfterEndMarker) return tooMuchAfterEnd();
  if (!left.ended && !left.failure) {
    const int64_t limit = kMaxAfterEndMarker - left.dropped;
    if (Status s = archive_->Gzip().FinishMember(limit); !s) {
      if (s.error().Is(ErrorKind::TooMuchAfterEnd)) return tooMuchAfterEnd();
      return FailWrap("read tar", s.error());
    }
  }
  return deliver(raw_->take());
}

Status PackageScan::readFileToEnd() {
  std::string buf(kRawPiece, '\0');
  for (;;) {
    auto n = raw_->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (Status s = deliver(raw_->take()); !s) return s;
    if (*n == 0) return {};
  }
}

Status PackageScan::finishFileDigest() {
  if (!options_.digest) return {};
  if (!hashing_) {
    fileSHA256_ = HexDigest(fileHash_->Finish());
    return {};
  }
  const size_t slot = nextSlot_++;
  if (Status s = hasher_.Finish(fileHash_, slot); !s) return s;
  if (Status s = hasher_.Wait(); !s) return s;
  auto digest = hasher_.Result(slot);
  if (!digest) return Fail("package scan: no digest of the file");
  fileSHA256_ = HexDigest(*digest);
  return {};
}

Result<PackageContents> PackageScan::Reread(const std::set<std::string>& names, int64_t limit,
                                            const PackageEntries& first) {
  PackageContents out;
  if (names.empty()) return out;
  if (start_ < 0) return Fail("read " + path_ + ": the package cannot be read a second time");
  RawInput raw(file_, false, start_);
  auto archive = PackageArchive::Open(raw);
  if (!archive) return Fail(archive.error());
  // Stops once every file is in hand: the first pass has checked the rest.
  while (out.size() < names.size()) {
    auto next = (*archive)->Next();
    if (!next) return Fail(next.error());
    if (!next->has_value()) break;
    const TarEntry& entry = **next;
    if (entry.Typeflag == '5' || !names.contains(entry.Name)) continue;
    auto data = readLimited((*archive)->Content(), limit, entry.Size);
    if (!data) return Fail(data.error());
    auto file = first.Files.find(entry.Name);
    if (file == first.Files.end() || file->second.SHA256 != Sha256Of(*data)) {
      return Fail("package changed while it was being read: " + path_);
    }
    out[entry.Name] = std::move(*data);
  }
  return out;
}

}  // namespace zpa
