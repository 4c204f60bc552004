// Test fixture of imports: packages written from a few files (a manifest
// with a store section, an executable and an icon by default), a store
// directory to import them into, and the store's files read back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/parallel_gzip.h"
#include "codec/sha256.h"
#include "codec/tar.h"
#include "io/files.h"
#include "package/format.h"
#include "store/index.h"
#include "store/testing.h"
#include "work/file_sink.h"

namespace zpa::importtest {

namespace fs = std::filesystem;
using storetest::TempDirTest;

struct ManifestFields {
  std::string id = "demo.app";
  std::string version = "1.2.0";
  std::string description = "  A demo app.  ";
  std::string icon = "assets/Logo.PNG";
  // The "store" member's JSON value; empty leaves the section out.
  std::string store = R"({"category": " tools ", "author": "Ann", "developer": " Dev Ltd",
                         "summary": "", "introduction": ""})";
};

inline std::string manifestText(const ManifestFields& f) {
  std::string text = R"({"schema": 1, "id": ")" + f.id + R"(", "version": ")" + f.version +
                     R"(", "name": "Demo & Co", "description": ")" + f.description +
                     R"(", "architectures": ["x86_64", "arm64"], "runtime": "native",
  "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app", "workingDir": "."})";
  if (!f.icon.empty()) text += R"(, "icon": ")" + f.icon + "\"";
  if (!f.store.empty()) text += R"(, "store": )" + f.store;
  return text + "}\n";
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes a package of the given files (manifest.json among them) with its
// checksum list as the last entry.
inline void writePackage(const std::string& path, const Files& files) {
  checksumsFile sums{"sha256", {}};
  for (const auto& [name, data] : files) sums.Files[name] = HexDigest(Sha256Of(data));
  Files all = files;
  all.emplace_back("checksums.json", EncodeChecksumsFile(sums));

  auto file = File::CreateTemp(DefaultEnv(), DirName(path), ".pkg-", ".tmp");
  ASSERT_TRUE(file) << file.error().message();
  FileSink sink(*file);
  ParallelGzipWriter gz(DefaultEnv(), sink);
  TarWriter tar(gz);
  for (const auto& [name, data] : all) {
    ASSERT_TRUE(tar.BeginFile(name, data.size(), 0644));
    ASSERT_TRUE(tar.Write(data));
    ASSERT_TRUE(tar.EndFile());
  }
  ASSERT_TRUE(tar.Close());
  ASSERT_TRUE(gz.Close());
  ASSERT_TRUE(sink.Flush());
  ASSERT_TRUE(file->Close());
  ASSERT_TRUE(Rename(DefaultEnv(), file->path(), path));
}

inline Files appFiles(const ManifestFields& f, std::string icon = "\x89PNG icon") {
  Files files = {{"manifest.json", manifestText(f)}, {"bin/app", "#!/bin/sh\necho hi\n"}};
  if (!f.icon.empty()) files.emplace_back(f.icon, std::move(icon));
  return files;
}

class ImportTest : public TempDirTest {
 protected:
  // Writes a package under the test directory and returns its path.
  std::string Package(const Files& files, std::string_view name = "pkg.zpa") {
    std::string path = At(name);
    writePackage(path, files);
    return path;
  }
  std::string Package(const ManifestFields& f = {}) { return Package(appFiles(f)); }

  // Every file below `root` with its content (directories as "<dir>").
  static std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    if (!fs::exists(root, ec)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), root).string();
      if (e.is_directory()) {
        tree[rel] = "<dir>";
      } else {
        auto data = ReadFile(DefaultEnv(), e.path().string());
        tree[rel] = data ? *data : "<unreadable>";
      }
    }
    return tree;
  }
  std::string store() const { return At("store/nested"); }
};

// Whether the store agrees with itself: every row's detail file exists and
// gives the row, the package file it names has the digest and size it
// gives, the row's icon exists, and no temporary file is left.
inline void expectConsistent(const std::string& store, const std::string& what) {
  auto index = ReadStoreIndex(DefaultEnv(), JoinPath(store, "index.json"));
  ASSERT_TRUE(index) << what << ": " << index.error().message();
  for (const StoreEntry& row : index->Apps) {
    auto detailText = ReadFile(DefaultEnv(), JoinPath(store, row.Detail));
    ASSERT_TRUE(detailText) << what << ": " << row.Detail;
    auto wrapped = DecodeStoreIndex("{\"apps\": [" + *detailText + "]}");
    ASSERT_TRUE(wrapped && wrapped->Apps.size() == 1) << what << ": " << row.Detail;
    StoreEntry detail = wrapped->Apps[0];
    ASSERT_TRUE(detail.Package) << what << ": " << row.Detail;
    StorePackageRef ref = *detail.Package;
    detail.Package.reset();
    EXPECT_EQ(EncodeStoreEntry(detail), EncodeStoreEntry(row)) << what;
    auto package = ReadFile(DefaultEnv(), JoinPath(store, ref.Path));
    ASSERT_TRUE(package) << what << ": " << ref.Path;
    EXPECT_EQ(HexDigest(Sha256Of(*package)), ref.SHA256) << what;
    EXPECT_EQ(static_cast<int64_t>(package->size()), ref.Size) << what;
    if (!row.Icon.empty()) {
      EXPECT_TRUE(fs::exists(JoinPath(store, row.Icon))) << what;
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(store)) {
    EXPECT_NE(e.path().filename().string()[0], '.') << what << ": " << e.path();
  }
}

}  // namespace zpa::importtest
