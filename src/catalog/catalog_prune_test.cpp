/*
 * Tests PruneCatalog on a store with two listed apps, an earlier demo.app package that no row
 * names, two temporary copies of different ages and two files of no store kind. A dry run must
 * report exactly what a real prune then removes, and an unreadable index must leave everything in
 * place.
 */
#include "catalog/catalog_fixture_test.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

class CatalogPruneTest : public CatalogStore {
 protected:
  // Clearing index_ after the first AddApp keeps the 0.9.0 files on disk but drops their row. The
  // copy aged by 3600 is old enough to go, while the fresh one counts as recent and is kept.
  void SetUp() override {
    CatalogStore::SetUp();
    AddApp("demo.app", "0.9.0");  // an earlier version, then the listed one
    index_.Apps.clear();
    AddApp("demo.app", "1.0.0");
    AddApp("other.app", "2.0.0");
    WriteIndex();
    Put("packages/.store-copy-0123456789ab.tmp", "interrupted");
    Age("packages/.store-copy-0123456789ab.tmp", 3600);
    Put("packages/.store-copy-00000000000f.tmp", "still being written");
    Put("notes.json", "{}");
    Put("packages/README", "operator's own");
  }
};

TEST_F(CatalogPruneTest, DryRunRemovesNothingThenPruneRemovesExactlyThat) {
  const auto before = Snapshot();
  Result<CatalogPrune> dry = PruneCatalog(DefaultEnv(), store_, true);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(Snapshot(), before);
  const std::vector<std::string> expected = {"packages/.store-copy-0123456789ab.tmp",
                                             "packages/demo.app-0.9.0.zpa"};
  EXPECT_EQ(storetest::Paths(dry->Removed), expected);
  // 11 is the length of "interrupted", the old copy's text, and 22 is the earlier package's size.
  EXPECT_EQ(dry->Bytes, 11 + 22);
  // A temporary file changed a moment ago may be an import's copy in the making.
  EXPECT_EQ(storetest::Paths(dry->Kept),
            std::vector<std::string>{"packages/.store-copy-00000000000f.tmp"});

  Result<CatalogPrune> pruned = PruneCatalog(DefaultEnv(), store_, false);
  ASSERT_TRUE(pruned) << pruned.error().message();
  EXPECT_EQ(storetest::Paths(pruned->Removed), expected);
  auto after = before;
  for (const std::string& path : expected) after.erase(path);
  EXPECT_EQ(Snapshot(), after);

  CatalogCheck check = Check();
  EXPECT_TRUE(check.Problems.empty());
  EXPECT_EQ(storetest::Paths(check.Unreferenced), storetest::Paths(dry->Kept));
}

// The index is cut off inside the apps array. The error wraps the decode failure, and nothing is
// removed.
TEST_F(CatalogPruneTest, RefusesWithoutAReadableIndex) {
  Put("index.json", "{\"apps\": [");
  const auto before = Snapshot();
  Result<CatalogPrune> r = PruneCatalog(DefaultEnv(), store_, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "cannot prune without a readable index.json: decode index.json: "))
      << r.error().message();
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace zpa
