/*
 * Tests RebuildCatalog, which lists again the detail files that pass its checks. Rows come out one
 * per store id and in store id order, and the store's title is kept only when the old index can be
 * read. Skipped files each get a reason, and ids the old index listed but the new one lacks are
 * reported as dropped.
 */
#include "catalog/catalog_fixture_test.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

class CatalogRebuildTest : public CatalogStore {
 protected:
  void SetUp() override {
    CatalogStore::SetUp();
    AddApp("demo.app", "1.0.0");
    AddApp("other.app", "2.0.0", /*icon=*/false);
    AddApp("third.app", "0.1.0");
    WriteIndex();
  }
  // Returns an empty report on failure, after the test records the error.
  CatalogRebuild Rebuild() {
    Result<CatalogRebuild> r = RebuildCatalog(DefaultEnv(), store_);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : CatalogRebuild{};
  }
};

// On an intact store the rebuilt index.json equals the one the fixture wrote.
TEST_F(CatalogRebuildTest, RestoresTheRowsOfALostOrDamagedIndex) {
  const std::string sound = Rows();
  CatalogRebuild again = Rebuild();
  EXPECT_EQ(again.Apps, 3);
  EXPECT_TRUE(again.NameKept);
  EXPECT_TRUE(again.Skipped.empty());
  EXPECT_EQ(Rows(), sound);  // the store's title is kept too

  // Without a readable index the title is the default one.
  index_.Name = std::string(kDefaultStoreName);
  const std::string renamed = EncodeStoreIndex(StoreIndex{1, index_.Name, "", index_.Apps});
  // The damage cases are a missing file, a truncated array and a JSON array instead of an object.
  // Each leaves no readable old index, so the title falls back to the default and NameKept stays
  // false.
  for (std::string_view damage : {"", "{\"apps\": [", "[]"}) {
    SCOPED_TRACE(damage);
    if (damage.empty()) {
      ASSERT_TRUE(Remove(DefaultEnv(), In("index.json")));
    } else {
      Put("index.json", damage);
    }
    CatalogRebuild r = Rebuild();
    EXPECT_FALSE(r.NameKept);
    EXPECT_EQ(Rows(), renamed);
    EXPECT_TRUE(Check().Problems.empty());
  }
}

// Reasons come in file name order. Copy.json points at demo.app.json rather than itself, and
// notes.json decodes but has no id. The 7 bytes in the other.app mismatch are the length of
// "changed".
TEST_F(CatalogRebuildTest, SkipsWhatCannotBeARowAndSaysWhy) {
  Put("broken.app.json", "{\"id\":");
  Put("notes.json", "{\"todo\": 1}");
  Put("copy.json",
      *ReadFile(DefaultEnv(), In("demo.app.json")));  // names demo.app.json, not itself
  Put("packages/other.app-2.0.0.zpa", "changed");
  ASSERT_TRUE(Remove(DefaultEnv(), In("packages/third.app-0.1.0.zpa")));

  CatalogRebuild r = Rebuild();
  EXPECT_EQ(r.Apps, 1);
  EXPECT_EQ(r.Skipped,
            (std::vector<std::string>{
                "broken.app.json: unexpected EOF",
                "copy.json: its detail member names \"demo.app.json\", not the file itself",
                "notes.json: invalid package id \"\"",
                "other.app.json: package file packages/other.app-2.0.0.zpa has 7 bytes, the "
                "detail file says 23",
                "third.app.json: package file packages/third.app-0.1.0.zpa is missing"}));
  // Only demo.app's detail and package still agree, so the other two ids drop out.
  EXPECT_EQ(r.Dropped, (std::vector<std::string>{"zorva.other.app", "zorva.third.app"}));
  index_.Apps.erase(index_.Apps.begin() + 1, index_.Apps.end());
  EXPECT_EQ(Rows(), EncodeStoreIndex(StoreIndex{1, "Test store", "", index_.Apps}));
}

// demo.app and zorva.demo.app share the store id zorva.demo.app: one row.
TEST_F(CatalogRebuildTest, OneRowPerStoreId) {
  // Popping the new row leaves it unlisted, while its detail file makes a second candidate for the
  // shared store id. Its detail file is aged less than demo.app.json's, so it counts as changed
  // later.
  AddApp("zorva.demo.app", "3.0.0");
  index_.Apps.pop_back();
  Age("zorva.demo.app.json", 60);
  Age("demo.app.json", 120);
  const std::string listed = Rows();

  // The old index lists demo.app.json for the id: it stays, although older.
  CatalogRebuild r = Rebuild();
  EXPECT_EQ(r.Skipped, std::vector<std::string>{"zorva.demo.app.json: store id zorva.demo.app "
                                                "is also that of demo.app.json, which is kept"});
  EXPECT_EQ(Rows(), listed);

  // Without it, the detail file changed last wins, as the last import did.
  ASSERT_TRUE(Remove(DefaultEnv(), In("index.json")));
  // With no old index, the Chooser falls back to modification times.
  r = Rebuild();
  EXPECT_EQ(r.Skipped, std::vector<std::string>{"demo.app.json: store id zorva.demo.app is "
                                                "also that of zorva.demo.app.json, which is "
                                                "kept"});
  Result<std::vector<CatalogListing>> list = ListCatalog(DefaultEnv(), store_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // The chosen file carries version 3.0.0, and its id sorts first among the three store ids.
  EXPECT_EQ((*list)[0].ID, "zorva.demo.app");
  EXPECT_EQ((*list)[0].Version, "3.0.0");
}

}  // namespace
}  // namespace zpa
