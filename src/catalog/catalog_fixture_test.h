// Test fixture of the catalog verbs: a store laid out file by file, as
// imports leave it, that each test then damages in its own way.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/import.h"
#include "codec/sha256.h"
#include "io/files.h"
#include "store/index.h"
#include "store/testing.h"

namespace zpa::storetest {

// The paths of store files, in their order.
inline std::vector<std::string> Paths(const std::vector<StoreFile>& files) {
  std::vector<std::string> out;
  for (const StoreFile& f : files) out.push_back(f.Path);
  return out;
}

class CatalogStore : public TempDirTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDirs(DefaultEnv(), store_)); }

  // Adds an app as an import would: package file, icon, detail file and row.
  // Call WriteIndex() when the rows are complete.
  StoreEntry AddApp(const std::string& id, const std::string& version, bool icon = true) {
    StoreEntry e;
    e.Schema = 1;
    e.ID = storeSourceID(id);
    e.PackageID = id;
    e.Name = "App " + id;
    e.Version = version;
    e.Detail = id + ".json";
    if (icon) {
      e.Icon = "icons/" + id + ".png";
      Put(e.Icon, "icon of " + id);
    }
    const std::string package = "package " + id + " " + version;
    e.Package = StorePackageRef{"packages/" + id + "-" + version + ".zpa",
                                HexDigest(Sha256Of(package)), static_cast<int64_t>(package.size())};
    Put(e.Package->Path, package);
    EXPECT_TRUE(writeStoreJSON(DefaultEnv(), In(e.Detail), e));
    StoreEntry row = e;
    row.Package.reset();
    index_.Apps.push_back(row);
    return e;
  }
  // Decodes a detail file, lets `edit` change it and writes it back.
  template <typename F>
  void EditDetail(std::string_view rel, F edit) const {
    Result<StoreEntry> entry = DecodeStoreDetail(*ReadFile(DefaultEnv(), In(rel)));
    ASSERT_TRUE(entry) << entry.error().message();
    edit(*entry);
    ASSERT_TRUE(writeStoreJSON(DefaultEnv(), In(rel), *entry));
  }
  void WriteIndex() { ASSERT_TRUE(writeStoreJSON(DefaultEnv(), In("index.json"), index_)); }

  // A file below the store directory, parents created.
  std::string In(std::string_view rel) const { return JoinPath(store_, rel); }
  void Put(std::string_view rel, std::string_view data) const {
    ASSERT_TRUE(MakeDirs(DefaultEnv(), DirName(In(rel))));
    ASSERT_TRUE(WriteFile(DefaultEnv(), In(rel), data));
  }
  // Sets a file's change time `seconds` into the past.
  void Age(std::string_view rel, int seconds) const {
    namespace fs = std::filesystem;
    fs::last_write_time(In(rel), fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  }

  // Every regular file under the store with its content.
  std::map<std::string, std::string> Snapshot() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(store_)) {
      if (!e.is_regular_file()) continue;
      files[fs::relative(e.path(), store_).string()] = *ReadFile(DefaultEnv(), e.path().string());
    }
    return files;
  }
  // The rows of index.json as text, without the update time.
  std::string Rows() const {
    Result<StoreIndex> index = DecodeStoreIndex(*ReadFile(DefaultEnv(), In("index.json")));
    if (!index) return "<" + index.error().message() + ">";
    return EncodeStoreIndex(StoreIndex{index->Schema, index->Name, "", index->Apps});
  }

  CatalogCheck Check(bool deep = false) const {
    CheckOptions options;
    options.deep = deep;
    return Check(options);
  }
  CatalogCheck Check(const CheckOptions& options) const {
    Result<CatalogCheck> check = CheckCatalog(DefaultEnv(), store_, options);
    EXPECT_TRUE(check) << check.error().message();
    return check ? *check : CatalogCheck{};
  }

  const std::string store_ = At("store");
  StoreIndex index_{1, "Test store", "", {}};
};

}  // namespace zpa::storetest
