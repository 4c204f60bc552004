/*
 * Tests of CheckCatalog against a small store that the CatalogStore fixture builds: demo.app with
 * an icon and other.app without one. Each test damages files or rows, writes index.json and then
 * compares exact results: problem lines, unreferenced paths, progress calls or the error for
 * clashing options. The table-driven tests rebuild the store from scratch for every case, so no
 * damage carries over to the next.
 */
#include <functional>

#include "catalog/catalog_fixture_test.h"
#include "package/builder.h"
#include "package/testtree_test.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

// SetUp only fills the rows in index_ and the files. Each test writes index.json itself after its
// damage, so that changes made to the rows reach the file.
class CatalogCheckTest : public CatalogStore {
 protected:
  void SetUp() override {
    CatalogStore::SetUp();
    AddApp("demo.app", "1.0.0");
    // The row and detail of this app name no icon, so only demo.app can show an icon problem.
    AddApp("other.app", "2.0.0", /*icon=*/false);
  }
};

TEST_F(CatalogCheckTest, SoundStoreIsClean) {
  WriteIndex();
  CatalogCheck check = Check();
  EXPECT_EQ(check.Apps, 2);
  // The failure message calls front() only when the check fails, and a failure here means the list
  // is not empty.
  EXPECT_TRUE(check.Problems.empty()) << check.Problems.front();
  EXPECT_TRUE(check.Unreferenced.empty()) << check.Unreferenced.front().Path;
}

// The whole problem list is compared, so each kind of damage must give exactly one line, with no
// further lines following from it.
TEST_F(CatalogCheckTest, EachKindOfDamageIsOneProblemLine) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string problem;
  };
  const Case cases[] = {
      {"missing detail", [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("demo.app.json"))); },
       "zorva.demo.app: detail file demo.app.json is missing"},
      {"detail not JSON", [&] { Put("demo.app.json", "{\"id\": "); },
       "zorva.demo.app: detail file demo.app.json: unexpected EOF"},
      {"detail breaks the entry rules",
       [&] { EditDetail("demo.app.json", [](StoreEntry& e) { e.Package->SHA256 = "ABC"; }); },
       "zorva.demo.app: detail file demo.app.json: package sha256 must be 64 lowercase "
       "hexadecimal characters"},
      {"detail and row disagree",
       [&] {
         // The detail file keeps version 1.0.0 and the name "App demo.app", so both fields differ;
         // the line names them in the order name, version.
         index_.Apps[0].Version = "0.9.0";
         index_.Apps[0].Name = "Old";
       },
       "zorva.demo.app: detail file demo.app.json disagrees with the row on name, version"},
      {"package digest wrong",
       [&] { Put("packages/demo.app-1.0.0.zpa", "package demo.app 1.0.1"); },
       "zorva.demo.app: package file packages/demo.app-1.0.0.zpa has SHA-256 " +
           HexDigest(Sha256Of("package demo.app 1.0.1")) + ", the detail file says " +
           HexDigest(Sha256Of("package demo.app 1.0.0"))},
      {"package size wrong", [&] { Put("packages/demo.app-1.0.0.zpa", "short"); },
       "zorva.demo.app: package file packages/demo.app-1.0.0.zpa has 5 bytes, the detail "
       "file says 22"},
      {"missing package",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("packages/demo.app-1.0.0.zpa"))); },
       "zorva.demo.app: package file packages/demo.app-1.0.0.zpa is missing"},
      {"missing icon", [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("icons/demo.app.png"))); },
       "zorva.demo.app: icon icons/demo.app.png is missing"},
      {"store id listed twice", [&] { index_.Apps.push_back(index_.Apps[0]); },
       "zorva.demo.app: listed twice"},
      {"row without detail", [&] { index_.Apps[0].Detail.clear(); },
       "zorva.demo.app: the row names no detail file"},
      {"index.json as the detail", [&] { index_.Apps[0].Detail = "index.json"; },
       "zorva.demo.app: the row names index.json as its detail file"},
      {"detail outside the store",
       [&] {
         index_.Apps[0].Detail = "../demo.app.json";
         // At() is the parent of store_, so a copy of the detail file placed there makes
         // ../demo.app.json a real file. The line reported then comes from the path rule, not from
         // a missing file.
         ASSERT_TRUE(WriteFile(DefaultEnv(), At("demo.app.json"),
                               *ReadFile(DefaultEnv(), In("demo.app.json"))));
       },
       "zorva.demo.app: detail file ../demo.app.json: package path cannot contain .."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    // AddApp appends rows, so without clearing them SetUp would list each app twice and every case
    // would also report "listed twice".
    index_.Apps.clear();
    // This is the virtual SetUp, so it remakes the directory and adds both apps again.
    SetUp();
    c.damage();
    WriteIndex();
    EXPECT_EQ(Check().Problems, std::vector<std::string>{c.problem});
  }
}

TEST_F(CatalogCheckTest, UnreferencedFilesAreCountedButAreNoProblem) {
  // Dropping the row leaves its detail file, package and icon on disk, which makes three
  // unreferenced files.
  AddApp("gone.app", "1.0.0");  // its row goes, its detail file stays
  index_.Apps.pop_back();
  WriteIndex();
  Put("packages/demo.app-0.9.0.zpa", "earlier version");
  Put("packages/.store-copy-0123456789ab.tmp", "left by an interrupted import");
  Put(".index.json.00112233aabb.tmp", "{");
  // Files of the operator's own are none of the store's business.
  Put("notes.json", "{\"todo\": 1}");
  // A copy of a detail file under another name is still not reported, unlike gone.app.json.
  Put("backup.json", *ReadFile(DefaultEnv(), In("demo.app.json")));
  Put("packages/README", "mirror of the catalogue");
  Put("icons/.hidden.tmp", "not one of ours");

  CatalogCheck check = Check();
  EXPECT_TRUE(check.Problems.empty()) << check.Problems.front();
  // The expected order is files at the top level first, then packages/, then icons/.
  // packages/README and icons/.hidden.tmp do not appear.
  EXPECT_EQ(
      storetest::Paths(check.Unreferenced),
      (std::vector<std::string>{
          ".index.json.00112233aabb.tmp", "gone.app.json", "packages/.store-copy-0123456789ab.tmp",
          "packages/demo.app-0.9.0.zpa", "packages/gone.app-1.0.0.zpa", "icons/gone.app.png"}));
}

TEST_F(CatalogCheckTest, UnreadableIndexIsTheOneProblem) {
  Put("index.json", "{\"apps\": [}");
  CatalogCheck check = Check();
  // Once the rows are unknown, no file can be judged unreferenced, so that list stays empty.
  ASSERT_EQ(check.Problems.size(), 1u);
  // Only the prefix is fixed; the decoder's own message follows it.
  EXPECT_TRUE(check.Problems[0].starts_with("decode index.json: ")) << check.Problems[0];
  EXPECT_TRUE(check.Unreferenced.empty());

  ASSERT_TRUE(Remove(DefaultEnv(), In("index.json")));
  EXPECT_EQ(Check().Problems, std::vector<std::string>{"index.json is missing"});
}

// The progress total counts each package file once, even when two rows name it.
TEST_F(CatalogCheckTest, ProgressCountsEachPackageFileOnce) {
  // Two rows (one a duplicate) name the same package file.
  index_.Apps.push_back(index_.Apps[0]);
  WriteIndex();
  std::vector<std::pair<int64_t, int64_t>> calls;
  CheckOptions options;
  options.progress = [&](int64_t done, int64_t total) { calls.emplace_back(done, total); };
  ASSERT_TRUE(CheckCatalog(DefaultEnv(), store_, options));
  const int64_t total = 22 + 23;  // "package demo.app 1.0.0", "package other.app 2.0.0"
  // The duplicate row names demo.app's package again, but that file is read only once. So there
  // are two calls: 22 of 45 after demo.app, and 45 of 45 after other.app.
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{22, total}, {total, total}}));
}

// --quick looks each package file up instead of reading it: what its size
// and presence show is found as by the full check, a change that keeps the
// size only by the full check. Every other judgement is the same.
TEST_F(CatalogCheckTest, QuickFindsWhatSizesShow) {
  const std::string package = "packages/demo.app-1.0.0.zpa";
  const std::string prefix = "zorva.demo.app: package file " + package;
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::vector<std::string> full;
    std::vector<std::string> quick;
  };
  // "short" is 5 bytes where the detail file records 22, a change that even a lookup sees.
  const std::string sizeLine = prefix + " has 5 bytes, the detail file says 22";
  const std::string missingLine = prefix + " is missing";
  const std::string notRegularLine = prefix + " is not a regular file";
  const std::string iconLine = "zorva.demo.app: icon icons/demo.app.png is missing";
  const Case cases[] = {
      {"sound", [] {}, {}, {}},
      {"size changed", [&] { Put(package, "short"); }, {sizeLine}, {sizeLine}},
      {"missing",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(package))); },
       {missingLine},
       {missingLine}},
      {"a directory in its place",
       [&] {
         ASSERT_TRUE(Remove(DefaultEnv(), In(package)));
         // A directory in the package's place gets the same line in both modes, because only
         // regular files are read.
         ASSERT_TRUE(MakeDirs(DefaultEnv(), In(package)));
       },
       {notRegularLine},
       {notRegularLine}},
      {"same size, other content",
       [&] { Put(package, "package demo.app 1.0.1"); },
       {prefix + " has SHA-256 " + HexDigest(Sha256Of("package demo.app 1.0.1")) +
        ", the detail file says " + HexDigest(Sha256Of("package demo.app 1.0.0"))},
       {}},
      {"missing icon",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("icons/demo.app.png"))); },
       {iconLine},
       {iconLine}},
  };
  CheckOptions quick;
  quick.quick = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    c.damage();
    WriteIndex();
    EXPECT_EQ(Check().Problems, c.full);
    const CatalogCheck check = Check(quick);
    EXPECT_EQ(check.Problems, c.quick);
    // A quick check still counts every listed row.
    EXPECT_EQ(check.Apps, 2);
  }
}

// The clash is refused before the store is locked or read.
TEST_F(CatalogCheckTest, QuickAndDeepExcludeEachOther) {
  WriteIndex();
  CheckOptions options;
  options.quick = true;
  options.deep = true;
  Result<CatalogCheck> check = CheckCatalog(DefaultEnv(), store_, options);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(), "--quick and --deep exclude each other");
}

// --deep reads the package as validate does and compares its manifest with
// the row; a package whose digest and size the detail file records correctly
// but that holds another version passes only the plain check.
TEST_F(CatalogCheckTest, DeepComparesTheManifestWithTheRow) {
  testing::TempTree source;
  source.Write("manifest.json", testing::NativeManifest());
  source.Write("assets/icon.png", "png");
  source.Write("bin/app", "#!/bin/sh\n", 0755);
  ASSERT_TRUE(Build(DefaultEnv(), source.path(), At("notes.zpa"), false));
  ASSERT_TRUE(ImportToStore(DefaultEnv(), At("notes.zpa"), store_, false));
  // A freshly built and imported package passes even the deep check.
  EXPECT_TRUE(Check(true).Problems.empty());

  Result<StoreIndex> index = DecodeStoreIndex(*ReadFile(DefaultEnv(), In("index.json")));
  ASSERT_TRUE(index);
  index->Apps[0].Version = "1.3.0";
  ASSERT_TRUE(writeStoreJSON(DefaultEnv(), In("index.json"), *index));
  // The row and the detail file now agree on 1.3.0, while the package bytes, with their recorded
  // size and digest, still hold 1.2.0.
  EditDetail("com.example.notes.json", [](StoreEntry& e) { e.Version = "1.3.0"; });

  // Without deep, only the recorded size and digest are compared, and those still match.
  EXPECT_TRUE(Check(false).Problems.empty());
  EXPECT_EQ(Check(true).Problems,
            std::vector<std::string>{"zorva.com.example.notes: package file "
                                     "packages/com.example.notes-1.2.0.zpa holds version "
                                     "1.2.0, the row says 1.3.0"});

  Put("packages/com.example.notes-1.2.0.zpa", "not a package");
  // The new content also breaks the recorded size or digest, so other lines may come first; only
  // the last line, from reading the package, is checked.
  std::vector<std::string> problems = Check(true).Problems;
  ASSERT_FALSE(problems.empty());
  EXPECT_TRUE(problems.back().starts_with(
      "zorva.com.example.notes: package file packages/com.example.notes-1.2.0.zpa: "))
      << problems.back();
}

}  // namespace
}  // namespace zpa
