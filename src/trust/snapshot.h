// The store's snapshot, trust/snapshot.json: every file the store serves,
// with its size and SHA-256, under a version that only grows and an expiry,
// signed beside it (trust/snapshot.json.minisig). This is the format alone:
// reading it (bounded, every path checked) and writing it in the tool's one
// layout, its UTC times and the lifetime a signer asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zpa {

inline constexpr int64_t kSnapshotSchema = 1;
// The most bytes of trust/snapshot.json that are read (and written).
inline constexpr size_t kSnapshotMax = size_t{64} << 20;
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

struct StoreSnapshot {
  int64_t Schema = kSnapshotSchema;
  int64_t Version = 0;              // 1 for the first snapshot of a store
  std::string SignedAt;             // UTC, "2026-12-17T18:00:00Z"
  std::string Expires;              // UTC, the same form
  std::vector<SnapshotFile> Files;  // sorted by path (byte order) when written
};

// Decodes trust/snapshot.json. Every member is required and no other is
// accepted (nor any key twice); the schema must be 1, the version at least 1,
// both times UTC in the form above, and every path relative and clean (no
// leading "/", no "." or ".." element, no empty element, no control
// character), listed once, and not the snapshot or its signature. Input
// longer than kSnapshotMax is refused. Errors do not name the file.
Result<StoreSnapshot> ParseSnapshot(std::string_view text);

// The text of `snapshot` (files sorted by path), ending in a newline.
std::string SnapshotText(StoreSnapshot snapshot);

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
