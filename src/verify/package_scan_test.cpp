#include "verify/package_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "io/fault_env.h"
#include "io/files.h"
#include "verify/craft_test.h"
#include "verify/verify.h"

namespace zpa {
namespace {

using craft::Entry;

const char kManifest[] =
    R"({"schema": 1, "id": "com.example.scan", "version": "1.0.0", "name": "Scan",
  "description": "d", "runtime": "native", "web": {"listen": "socket", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"},
  "wizard": {"install": "wizard/install.json"}})";

std::string form(const std::string& label) {
  return R"({"steps": [{"stepTitle": "Setup", "items": [{"type": "text", "field": "title", "label": ")" +
         label + R"("}]}]})";
}

std::string noise(size_t size) {
  std::string text(size, '\0');
  uint32_t x = 7;
  for (char& c : text) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return text;
}

// A package with its wizard form before the manifest (so it is read by a
// second pass), large enough to be read on threads when `large`.
std::string package(const std::string& label, bool large) {
  std::vector<Entry> entries = {{.name = "bin/app", .content = "#!/bin/sh\n"},
                                {.name = "wizard/install.json", .content = form(label)},
                                {.name = "manifest.json", .content = kManifest}};
  if (large) entries.push_back({.name = "noise", .content = noise(3 << 20)});
  entries.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(entries)});
  return craft::Gzip(craft::Tar(entries));
}

Result<VerifiedPackage> verifyWithDigest(Env& env, const std::string& path,
                                         const Progress& progress = {}) {
  auto file = OpenPackageFile(env, path);
  if (!file) return Fail(file.error());
  VerifyOptions options;
  options.digest = true;
  options.progress = progress;
  return VerifyFile(path, *file, options);
}

// A machine that cannot start another thread still verifies, on the calling
// thread, whichever thread is refused.
TEST(PackageScan, WorksOnWhenAThreadCannotStart) {
  craft::TempDir dir;
  const std::string bytes = package("Title", true);
  const std::string path = dir.Write("big.zpa", bytes);
  for (int refused : {0, 1, 2}) {  // every thread, the first, the second
    FaultEnv env;
    env.PinCores(refused == 2 ? 8 : 2);  // entries hashed on the hasher's thread or not
    FaultEnv::Fault& starts = env.Count(FaultKind::Thread);
    if (refused == 0) {
      env.RefuseThreads();
    } else {
      env.Fail(FaultKind::Thread, refused, EAGAIN);
    }
    auto pkg = verifyWithDigest(env, path);
    ASSERT_TRUE(pkg) << refused << ": " << pkg.error().message();
    EXPECT_EQ(pkg->FileSHA256, craft::DigestOf(bytes)) << refused;
    EXPECT_EQ(pkg->FileCount, 5) << refused;
    EXPECT_EQ(starts.Calls(), 2) << refused;
  }
}

// Entries are hashed on the hasher's thread or on the calling one, depending
// on the cores: the verdict is the same either way, with or without the
// file's own digest.
TEST(PackageScan, SameVerdictWhicheverThreadHashes) {
  craft::TempDir dir;
  const std::string good = dir.Write("good.zpa", package("Title", true));
  std::vector<Entry> entries = {{.name = "bin/app", .content = "#!/bin/sh\n"},
                                {.name = "wizard/install.json", .content = form("Title")},
                                {.name = "manifest.json", .content = kManifest},
                                {.name = "noise", .content = noise(3 << 20)}};
  entries.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(entries)});
  entries[3].content[12345] ^= 1;
  const std::string bad = dir.Write("bad.zpa", craft::Gzip(craft::Tar(entries)));
  for (unsigned cores : {1u, 2u, 8u}) {
    FaultEnv env;
    env.PinCores(cores);
    for (bool digest : {false, true}) {
      VerifyOptions options;
      options.digest = digest;
      for (const auto& [path, want] :
           {std::pair{good, std::string()},
            std::pair{bad, std::string("checksum mismatch for noise")}}) {
        auto file = OpenPackageFile(env, path);
        ASSERT_TRUE(file);
        auto pkg = VerifyFile(path, *file, options);
        if (want.empty()) {
          ASSERT_TRUE(pkg) << cores << digest << ": " << pkg.error().message();
          EXPECT_EQ(pkg->FileCount, 5);
        } else {
          ASSERT_FALSE(pkg) << cores << digest;
          EXPECT_EQ(pkg.error().message(), want) << cores << digest;
        }
      }
    }
  }
}

// Progress is told on the thread that called VerifyFile, never on one of the
// scan's own, in order, up to the whole file.
TEST(PackageScan, ProgressRunsOnTheCallingThread) {
  craft::TempDir dir;
  const std::string bytes = package("Title", true);
  const std::string path = dir.Write("big.zpa", bytes);
  const auto caller = std::this_thread::get_id();
  int elsewhere = 0, calls = 0;
  int64_t last = 0;
  bool ordered = true;
  auto pkg = verifyWithDigest(DefaultEnv(), path, [&](int64_t done, int64_t total) {
    ++calls;
    if (std::this_thread::get_id() != caller) ++elsewhere;
    ordered &= done >= last && total == static_cast<int64_t>(bytes.size());
    last = done;
  });
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_GT(calls, 1);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, static_cast<int64_t>(bytes.size()));
}

// The second pass reads the file the first pass read, through the same
// descriptor: a file renamed over the package in between is never read, and
// a package changed in place is refused.
TEST(PackageScan, SecondPassReadsTheSameFileAndChecksIt) {
  craft::TempDir dir;
  for (bool large : {false, true}) {
    const std::string path = dir.Write("pkg.zpa", package("Original", large));
    const std::string other = package("Swapped", large);
    // The first read at an offset is the second pass's first.
    FaultEnv swapped;
    swapped.Fail(FaultKind::ReadAt, 1, 0, path).Before([&] {
      ASSERT_TRUE(Rename(DefaultEnv(), dir.Write("swap.zpa", other), path));
    });
    auto pkg = VerifyFile(swapped, path);
    ASSERT_TRUE(pkg) << large << ": " << pkg.error().message();
    ASSERT_TRUE(pkg->InstallWizard);
    EXPECT_EQ(pkg->InstallWizard->Steps.at(0).Items.at(0).Label, "Original") << large;

    dir.Write("pkg.zpa", package("Original", large));
    FaultEnv changed;
    changed.Fail(FaultKind::ReadAt, 1, 0, path).Before([&] {
      int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      ::close(fd);
    });
    pkg = VerifyFile(changed, path);
    ASSERT_FALSE(pkg) << large;
    EXPECT_EQ(pkg.error().message(), "package changed while it was being read: " + path) << large;
  }
}

// What follows the gzip member that holds the tar end marker is not part of
// the verdict, whether the package is read in place (small) or inflated
// ahead on a thread (large), with the file's digest or without, whichever
// thread hashes: the read-ahead stops at that member's end.
TEST(PackageScan, WhatFollowsTheEndMarkersMemberIsNotJudged) {
  craft::TempDir dir;
  const struct {
    const char* label;
    std::string tail;
  } tails[] = {
      {"a cut member", craft::Gzip(noise(1 << 20)).substr(0, 600000)},
      {"a whole member of 2 MiB", craft::Gzip(std::string(2 << 20, 'z'))},
      {"bytes that are not gzip", "junk that is not gzip"},
  };
  for (const auto& t : tails) {
    for (bool large : {false, true}) {
      const std::string bytes = package("Title", large) + t.tail;
      const std::string path = dir.Write("pkg.zpa", bytes);
      for (unsigned cores : {2u, 8u}) {
        FaultEnv env;
        env.PinCores(cores);
        for (bool digest : {false, true}) {
          auto file = OpenPackageFile(env, path);
          ASSERT_TRUE(file);
          VerifyOptions options;
          options.digest = digest;
          auto pkg = VerifyFile(path, *file, options);
          ASSERT_TRUE(pkg) << t.label << " large=" << large << " cores=" << cores
                           << " digest=" << digest << ": " << pkg.error().message();
          EXPECT_EQ(pkg->FileCount, large ? 5 : 4) << t.label;
          if (digest) {
            EXPECT_EQ(pkg->FileSHA256, craft::DigestOf(bytes)) << t.label;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zpa
