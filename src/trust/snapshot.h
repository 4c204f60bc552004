// The store's signed snapshot in pieces. The top file, trust/snapshot.json,
// signed beside it (trust/snapshot.json.minisig), holds a version that only
// grows and an expiry, and lists with size and SHA-256 the store-wide files
// (index.json, the page, the trust policy) and the bin files; each bin,
// trust/bins/<bin>.json, lists the files of the apps whose store ids hash
// into it (detail file, icon, package signature). A package needs no entry:
// its digest is in its detail file. This is the format alone: reading
// (bounded, every path checked) and writing in the tool's one layout, the
// bin of an id, the UTC times and the lifetime a signer asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zpa {

inline constexpr int64_t kSnapshotSchema = 2;
// The schema of the earlier form, one file listing every served file: read
// only far enough to say so (and, when signing, to go on from its version).
inline constexpr int64_t kSingleFileSnapshotSchema = 1;
// The most bytes of trust/snapshot.json, or of one bin, that are read (and
// written).
inline constexpr size_t kSnapshotMax = size_t{64} << 20;
// The number of bins. A host that checks one app fetches the top file and
// one bin, so their sum is what should stay small: about 130 bytes per bin
// in the top file, and 3 files of about 150 bytes per app in a bin. At
// 100,000 apps 1,024 bins give a top file of about 130 KB and bins of about
// 45 KB (98 apps each); at a million apps a bin is still under 500 KB.
// Fewer bins would make each bin (and so every check of one app) larger,
// many more would make the top file larger. An app's bin is the first ten
// bits of the SHA-256 of its store id, three hexadecimal digits.
inline constexpr int kSnapshotBins = 1024;
// The most bytes of one listed path.
inline constexpr size_t kSnapshotPathMax = 4096;
// The lifetime of a snapshot when the signer gives none, and the longest
// one accepted. Long enough that a store signed by hand does not lapse
// between two releases; short enough that a frozen mirror is noticed.
inline constexpr int64_t kDay = 24 * 60 * 60;
inline constexpr int64_t kSnapshotLifetimeDefault = 30 * kDay;
inline constexpr int64_t kSnapshotLifetimeMax = 3650 * kDay;

// One served file: its path relative to the store directory.
struct SnapshotFile {
  std::string Path;
  int64_t Size = 0;
  std::string SHA256;  // 64 lowercase hexadecimal digits
};

// The top file.
struct StoreSnapshot {
  int64_t Schema = kSnapshotSchema;
  int64_t Version = 0;              // 1 for the first snapshot of a store
  std::string SignedAt;             // UTC, "2026-12-17T18:00:00Z"
  std::string Expires;              // UTC, the same form
  int64_t Bins = kSnapshotBins;     // how ids are spread over the bins
  std::vector<SnapshotFile> Files;  // sorted by path (byte order) when written
};

// The files of one app in its bin.
struct SnapshotApp {
  std::string ID;                   // the store id, key of its index row
  std::vector<SnapshotFile> Files;  // in the order the app's files are found
};

// One bin file.
struct SnapshotBin {
  int64_t Schema = kSnapshotSchema;
  int Bin = 0;
  std::vector<SnapshotApp> Apps;  // in the order of index.json's rows
};

// The schema and version of a snapshot's text, read without building it:
// enough to tell the earlier single-file form, and to go on from its version.
struct SnapshotHead {
  int64_t Schema = 0;
  int64_t Version = 0;
};
Result<SnapshotHead> PeekSnapshot(std::string_view text);

// Decodes trust/snapshot.json. Every member is required and no other is
// accepted (nor any key twice); the schema must be 2 (the earlier form is
// refused with a line that says to sign again), the version at least 1, both
// times UTC in the form above, the bins 1,024, and every path relative and
// clean (no leading "/", no "." or ".." element, no empty element, no
// control character), listed once, and not the snapshot or its signature.
// Input longer than kSnapshotMax is refused. Errors do not name the file.
Result<StoreSnapshot> ParseSnapshot(std::string_view text);
// Decodes the bin file of bin `bin` by the same rules: its "bin" member must
// be that bin, every app's id must hash into it, and no path may lie in
// trust/ or be listed twice for one app.
Result<SnapshotBin> ParseSnapshotBin(std::string_view text, int bin);

// The text of `snapshot` (files sorted by path), ending in a newline.
std::string SnapshotText(StoreSnapshot snapshot);
// The text of a bin, its apps in their order, ending in a newline.
std::string SnapshotBinText(const SnapshotBin& bin);

// The bin of a store id, its three hexadecimal digits ("0a3") and its file
// ("trust/bins/0a3.json"). BinOfPath gives the bin of such a path, or -1.
int BinOf(std::string_view storeID);
std::string BinName(int bin);
std::string BinPath(int bin);
int BinOfPath(std::string_view path);

// Why a snapshot of the earlier single-file form is not read: what to do.
std::string SingleFileSnapshotLine();

// Why `path` cannot be listed in a snapshot, or nothing.
Status CheckSnapshotPath(std::string_view path);

// "2026-12-17T18:00:00Z" for the time `t` (UTC).
std::string FormatUTC(std::time_t t);
// The time of such a text; anything else (another zone, fractions, a day
// that does not exist) is refused.
Result<std::time_t> ParseUTC(std::string_view text);

// The seconds of a lifetime written <n> followed by s, m, h, d or w ("7d",
// "12h"); zero, anything else and more than kSnapshotLifetimeMax are refused.
Result<int64_t> ParseSnapshotLifetime(std::string_view text);

}  // namespace zpa
