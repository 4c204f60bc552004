// Damaged and hostile archives: every one ends in a clear error (or, where
// the damage misses everything a reader looks at, a normal result), never a
// crash, a hang or memory that grows with the data.
#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "codec/gzip_stream_test.h"
#include "codec/sha256.h"
#include "verify/craft_test.h"
#include "verify/package_scan.h"
#include "verify/reader.h"
#include "verify/verify.h"

namespace zpa {
namespace {

using craft::Entry;

const char kManifest[] =
    R"({"schema": 1, "id": "com.example.hostile", "version": "1.0.0", "name": "H",
  "description": "d", "runtime": "native", "web": {"listen": "socket", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"}})";

std::vector<Entry> goodEntries() {
  std::vector<Entry> entries = {{.name = "bin/app", .content = std::string(1500, 'a')},
                                {.name = "manifest.json", .content = kManifest}};
  entries.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(entries)});
  return entries;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

using testing::GzipStream;

long maxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(HostileArchive, EveryCutIsAReadError) {
  craft::TempDir dir;
  const std::string good = craft::Gzip(craft::Tar(goodEntries()));
  ASSERT_TRUE(VerifyFile(DefaultEnv(), dir.Write("good.zpa", good)));
  // Readers stop at the end marker, so a cut in the last bytes of the
  // deflate data or in the gzip trailer may go unnoticed; any cut before
  // those loses archive data.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::string path = dir.Write("cut.zpa", good.substr(0, cut));
    auto pkg = VerifyFile(DefaultEnv(), path);
    if (cut + 16 < good.size()) {
      ASSERT_FALSE(pkg) << "cut at " << cut;
    }
    if (pkg) continue;
    const std::string& message = pkg.error().message();
    EXPECT_TRUE(startsWith(message, "open gzip stream: ") || startsWith(message, "read tar: "))
        << "cut at " << cut << ": " << message;
    auto files = readPackageFiles(DefaultEnv(), path, {{"manifest.json", 1 << 20}});
    EXPECT_FALSE(files && files->contains("checksums.json")) << cut;
  }
}

// The gzip header zlib writes for craft::Gzip is its fixed ten bytes and no
// optional field (no flag is set): the magic (0-1), the method (2) and the
// flags (3), which a reader checks, then the modification time (4-7), the
// extra flags (8) and the operating system (9), which say nothing about the
// data. Everything after them (deflate data, the CRC-32 and the length) is
// checked, so a flip there must fail verification.
constexpr size_t kGzipHeaderSize = 10;
bool unchecked(size_t at) { return at >= 4 && at < kGzipHeaderSize; }

// Flips each byte of `gz` at the positions `at` gives, and requires the
// verdict above; the files read a second way must not crash either.
template <typename Positions>
void checkFlips(craft::TempDir& dir, const std::string& gz, const Positions& positions) {
  for (size_t i : positions) {
    std::string bytes = gz;
    bytes[i] ^= static_cast<char>(0xff);
    std::string path = dir.Write("flip.zpa", bytes);
    auto pkg = VerifyFile(DefaultEnv(), path);
    if (unchecked(i)) {
      EXPECT_TRUE(pkg) << "gzip byte " << i << ": " << pkg.error().message();
    } else {
      EXPECT_FALSE(pkg) << "gzip byte " << i << " of " << gz.size();
    }
    (void)readPackageFiles(DefaultEnv(), path, {{"manifest.json", 1 << 20}, {"bin/app", 1 << 20}});
  }
}

TEST(HostileArchive, EveryFlipPastTheGzipHeaderFails) {
  craft::TempDir dir;
  const std::string tar = craft::Tar(goodEntries());
  const std::string gz = craft::Gzip(tar);
  ASSERT_TRUE(VerifyFile(DefaultEnv(), dir.Write("good.zpa", gz)));
  ASSERT_EQ(gz.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));  // no optional header field
  std::vector<size_t> all(gz.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  checkFlips(dir, gz, all);

  // Header bytes of every entry, rewritten behind a valid gzip layer: each
  // changes the header's checksum.
  size_t headerAt = 0;
  for (const Entry& e : goodEntries()) {
    size_t block = headerAt;
    headerAt += 512 + (e.content.size() + 511) / 512 * 512;
    for (size_t i = 0; i < 512; i += 5) {
      std::string bytes = tar;
      bytes[block + i] ^= static_cast<char>(0xa5);
      std::string path = dir.Write("flip.zpa", craft::Gzip(bytes));
      EXPECT_FALSE(VerifyFile(DefaultEnv(), path)) << "tar byte " << block + i;
      (void)readPackageFiles(DefaultEnv(), path,
                             {{"manifest.json", 1 << 20}, {"bin/app", 1 << 20}});
    }
  }
}

TEST(HostileArchive, EveryFlipPastTheGzipHeaderFailsWithReadAhead) {
  // From kThreadedScanFrom on, a second thread inflates ahead and checks the
  // trailer: flips in the header, spread over the data, and every one in the
  // last deflate bytes and the trailer.
  craft::TempDir dir;
  std::string noise(3 << 19, '\0');
  uint32_t x = 7;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::vector<Entry> entries = {{.name = "bin/app", .content = "#!/bin/sh\n"},
                                {.name = "manifest.json", .content = kManifest},
                                {.name = "noise", .content = noise}};
  entries.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(entries)});
  const std::string gz = craft::Gzip(craft::Tar(entries));
  ASSERT_GT(static_cast<int64_t>(gz.size()), kThreadedScanFrom);
  ASSERT_TRUE(VerifyFile(DefaultEnv(), dir.Write("good.zpa", gz)));
  std::vector<size_t> positions;
  for (size_t i = 0; i < 2 * kGzipHeaderSize; ++i) positions.push_back(i);
  for (size_t i = 2 * kGzipHeaderSize; i + 64 < gz.size(); i += 25013) positions.push_back(i);
  for (size_t i = gz.size() - 64; i < gz.size(); ++i) positions.push_back(i);
  checkFlips(dir, gz, positions);
}

TEST(HostileArchive, LargeContentIsStreamed) {
  craft::TempDir dir;
  const uint64_t size = 256ull << 20;
  Sha256 zeros;
  std::string chunk(1 << 16, '\0');
  for (uint64_t n = 0; n < size; n += chunk.size()) zeros.Update(chunk);

  std::vector<Entry> small = {{.name = "manifest.json", .content = kManifest}};
  std::string list = craft::ChecksumsFor(small);
  list.replace(list.find("\"files\": {") + 10, 0,
               "\n    \"big.bin\": \"" + HexDigest(zeros.Finish()) + "\",");

  GzipStream gz;
  gz.Add(craft::Header({.name = "big.bin", .sizeField = craft::Octal(size, 12)}));
  gz.AddZeros(size);
  gz.Add(craft::Tar({{.name = "manifest.json", .content = kManifest},
                     {.name = "checksums.json", .content = list}}));
  std::string path = dir.Write("big.zpa", gz.Finish());

  long before = maxResidentKiB();
  auto pkg = VerifyFile(DefaultEnv(), path);
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->FileCount, 3);
  EXPECT_LT(maxResidentKiB() - before, 64 * 1024);
}

TEST(HostileArchive, EntryFloodIsBounded) {
  craft::TempDir dir;
  GzipStream gz;
  for (int i = 0; i <= 200000; ++i)
    gz.Add(craft::Header({.name = "d/" + std::to_string(i), .type = '5'}));
  gz.Add(std::string(1024, '\0'));
  auto pkg = VerifyFile(DefaultEnv(), dir.Write("flood.zpa", gz.Finish()));
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().message(), "package contains more than 200000 entries");
}

TEST(HostileArchive, LongNamesAreBounded) {
  // Names this long can never all be listed in a checksum list within its
  // limit, so the scan stops before holding them.
  craft::TempDir dir;
  GzipStream gz;
  for (int i = 0; i < 9; ++i) {
    gz.Add(craft::Tar({craft::Pax({{"path", std::to_string(i) + std::string(1000000, 'n')}}),
                       {.name = "x", .content = "x"}},
                      false));
  }
  gz.Add(std::string(1024, '\0'));
  auto pkg = VerifyFile(DefaultEnv(), dir.Write("names.zpa", gz.Finish()));
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().message(), "package metadata is too large");
}

}  // namespace
}  // namespace zpa
