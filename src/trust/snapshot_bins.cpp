/*
 * Collects the files each app lists and spools them so that bins can be produced one at a time
 * without holding every app. AppFiles builds an app's entries through the caller's digest and
 * failure callbacks. BinSpool::Add encodes the app into the spool (an unnamed file, or memory) and
 * keeps a Record of its offset, length and bin. ForEachBin then flushes, sorts the records by bin,
 * and reads and decodes each bin's apps in turn. Records hold offsets into the spool's bytes, so
 * every Add must come before ForEachBin.
 */
#include "trust/snapshot_bins.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/signature_files.h"
#include "store/detail_file.h"
#include "store/layout.h"

namespace zpa {

namespace {

// Spooled bytes are written out in pieces of about this size.
constexpr size_t kSpoolPiece = size_t{1} << 20;

// Eight raw bytes in host byte order; only Reader reads them back, within the same run.
void putNumber(std::string& out, uint64_t n) {
  char bytes[8];
  std::memcpy(bytes, &n, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

// A length prefix, then the bytes: "ab" becomes 8 bytes holding 2, then "ab", 10 bytes in all.
void putText(std::string& out, std::string_view text) {
  putNumber(out, text.size());
  out.append(text);
}

// Reads back what putNumber and putText wrote; false past the end.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool Number(uint64_t& n) {
    if (data_.size() < sizeof n) return false;
    std::memcpy(&n, data_.data(), sizeof n);
    data_.remove_prefix(sizeof n);
    return true;
  }
  bool Text(std::string& out) {
    uint64_t n = 0;
    // The length is checked before substr, so a cut-short record fails instead of yielding shorter
    // text.
    if (!Number(n) || data_.size() < n) return false;
    out.assign(data_.substr(0, n));
    data_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view data_;
};

// Layout: the id, the file count, then each file's path, size and digest, read back in that order
// by decode.
std::string encode(const SnapshotApp& app) {
  std::string out;
  putText(out, app.ID);
  putNumber(out, app.Files.size());
  for (const SnapshotFile& file : app.Files) {
    putText(out, file.Path);
    putNumber(out, static_cast<uint64_t>(file.Size));
    putText(out, file.SHA256);
  }
  return out;
}

Result<SnapshotApp> decode(std::string_view data) {
  Reader in(data);
  SnapshotApp app;
  uint64_t count = 0;
  if (!in.Text(app.ID) || !in.Number(count)) return Fail("a spooled app is cut short");
  for (uint64_t i = 0; i < count; ++i) {
    SnapshotFile file;
    uint64_t size = 0;
    if (!in.Text(file.Path) || !in.Number(size) || !in.Text(file.SHA256)) {
      return Fail("a spooled app is cut short");
    }
    file.Size = static_cast<int64_t>(size);
    app.Files.push_back(std::move(file));
  }
  return app;
}

// Whether a bin may list `rel` as a file of the kind `kind`.
bool listable(const std::string& rel, StoreFileKind kind) {
  // An unclean path or one under trust/ is dropped, and so is one whose class differs from the
  // expected kind, such as an icon field that names a detail-file path.
  if (!CheckSnapshotPath(rel) || rel.starts_with(std::string(kTrustDir) + "/")) return false;
  return ClassifyStorePath(rel) == kind;
}

}  // namespace

SnapshotApp AppFiles(const StoreEntry& row, const StoreEntry* detail, const StoreFileDigest& digest,
                     const StoreFileFailure& failed) {
  SnapshotApp app;
  app.ID = row.ID;
  // A file the store lacks (IsNotFound) is silently left out; any other error goes to `failed`,
  // and the file is left out as well.
  auto add = [&](const std::string& rel, StoreFileKind kind, int64_t limit) {
    if (!listable(rel, kind)) return;
    Result<FileDigest> got = digest(rel, limit);
    if (!got) {
      if (!got.error().IsNotFound()) failed(rel, got.error());
      return;
    }
    app.Files.push_back(SnapshotFile{rel, got->Size, got->SHA256});
  };
  if (CheckRowDetailName(row)) add(row.Detail, StoreFileKind::Detail, kDetailFileMax);
  // Without a decoded detail file, only the detail file itself is listed.
  if (detail == nullptr) return app;
  if (!detail->Icon.empty()) add(detail->Icon, StoreFileKind::Icon, kIconFileMax);
  if (detail->Package) {
    add(PackageSignaturePath(detail->Package->Path), StoreFileKind::Signature,
        static_cast<int64_t>(kSignatureFileMax));
  }
  return app;
}

Result<BinSpool> BinSpool::Open(Env& env, const std::string& dir) {
  BinSpool spool;
  // Any failure to create the file falls back to memory, so Open never fails here.
  Result<File> file = File::CreateUnnamed(env, dir, ".bins-", ".tmp");
  if (file) {
    spool.file_ = std::move(*file);
  } else {
    spool.inMemory_ = true;
  }
  return spool;
}

Status BinSpool::Add(const SnapshotApp& app) {
  const std::string bytes = encode(app);
  // The offset is size_ before this append: a first app of 300 bytes gets offset 0, and the next
  // one starts at 300.
  records_.push_back(
      Record{size_, static_cast<uint32_t>(bytes.size()), static_cast<uint16_t>(BinOf(app.ID))});
  size_ += bytes.size();
  (inMemory_ ? memory_ : pending_) += bytes;
  if (pending_.size() >= kSpoolPiece) return flush();
  return {};
}

Status BinSpool::flush() {
  if (pending_.empty()) return {};
  // Pieces are appended in Add order, which keeps the recorded offsets true.
  if (Status s = file_.Write(pending_); !s) return Fail(s.error());
  pending_.clear();
  return {};
}

Result<std::string> BinSpool::read(const Record& record) {
  if (inMemory_) return memory_.substr(record.Offset, record.Length);
  std::string out(record.Length, '\0');
  size_t done = 0;
  while (done < out.size()) {
    Result<size_t> n = file_.ReadAt(out.data() + done, out.size() - done,
                                    static_cast<int64_t>(record.Offset + done));
    if (!n) return Fail(n.error());
    // A zero-byte read before the record is complete would otherwise loop forever.
    if (*n == 0) return Fail(file_.path() + ": the spool is shorter than it was written");
    done += *n;
  }
  return out;
}

Status BinSpool::ForEachBin(const std::function<Status(const SnapshotBin& bin)>& each) {
  if (!inMemory_) {
    // The last piece, under kSpoolPiece, is still pending and must reach the file before any read.
    if (Status s = flush(); !s) return s;
  }
  // A stable sort keeps each bin's apps in the order they were added.
  std::stable_sort(records_.begin(), records_.end(),
                   [](const Record& a, const Record& b) { return a.Bin < b.Bin; });
  for (size_t i = 0; i < records_.size();) {
    SnapshotBin bin;
    bin.Bin = records_[i].Bin;
    // Consecutive records with the same bin form one bin; i advances only here, so a bin without
    // apps is never handed on.
    for (; i < records_.size() && records_[i].Bin == bin.Bin; ++i) {
      Result<std::string> bytes = read(records_[i]);
      if (!bytes) return Fail(bytes.error());
      Result<SnapshotApp> app = decode(*bytes);
      if (!app) return Fail(app.error());
      bin.Apps.push_back(std::move(*app));
    }
    if (Status s = each(bin); !s) return s;
  }
  return {};
}

}  // namespace zpa
