#include <cerrno>

#include "catalog/catalog_fixture_test.h"
#include "core/text.h"
#include "io/fault_env.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

class CatalogRemoveTest : public CatalogStore {
 protected:
  void SetUp() override {
    CatalogStore::SetUp();
    AddApp("demo.app", "0.9.0");  // an earlier version stays for prune
    index_.Apps.clear();
    AddApp("demo.app", "1.0.0");
    AddApp("other.app", "2.0.0");
    WriteIndex();
  }
  std::vector<std::string> ListedIDs() const {
    Result<std::vector<CatalogListing>> list = ListCatalog(DefaultEnv(), store_);
    std::vector<std::string> ids;
    if (list) {
      for (const CatalogListing& app : *list) ids.push_back(app.ID);
    }
    return ids;
  }
};

TEST_F(CatalogRemoveTest, WithdrawsOneAppAndTouchesNoOther) {
  auto before = Snapshot();
  Result<CatalogRemoval> r = RemoveFromCatalog(DefaultEnv(), store_, "demo.app");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Rows.size(), 1u);
  EXPECT_EQ(r->Rows[0].ID, "zorva.demo.app");
  const std::vector<std::string> removed = storetest::Paths(r->Removed);
  EXPECT_EQ(removed, (std::vector<std::string>{"demo.app.json", "icons/demo.app.png",
                                               "packages/demo.app-1.0.0.zpa"}));
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"zorva.other.app"});

  auto after = Snapshot();
  after.erase("index.json");
  for (const std::string& path : removed) before.erase(path);
  before.erase("index.json");
  EXPECT_EQ(after, before);
  CatalogCheck check = Check();
  EXPECT_TRUE(check.Problems.empty());
  ASSERT_EQ(check.Unreferenced.size(), 1u);
  EXPECT_EQ(check.Unreferenced[0].Path, "packages/demo.app-0.9.0.zpa");
}

TEST_F(CatalogRemoveTest, ByStoreIdAndUnknownIds) {
  ASSERT_TRUE(RemoveFromCatalog(DefaultEnv(), store_, "zorva.other.app"));
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"zorva.demo.app"});

  const auto before = Snapshot();
  for (std::string_view id : {"nothing.here", "other.app"}) {
    Result<CatalogRemoval> r = RemoveFromCatalog(DefaultEnv(), store_, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), Quote(id) + " is not listed in index.json");
  }
  EXPECT_EQ(Snapshot(), before);
}

// Files another listed row still names, and index.json, are never removed,
// whatever a damaged row says; the app's own detail file, which still gives
// its store id, goes all the same.
TEST_F(CatalogRemoveTest, KeepsWhatOtherRowsStillName) {
  index_.Apps[1].Icon = "icons/demo.app.png";
  EditDetail("other.app.json", [](StoreEntry& e) { e.Icon = "icons/demo.app.png"; });
  index_.Apps[0].Detail = "index.json";
  WriteIndex();
  Result<CatalogRemoval> r = RemoveFromCatalog(DefaultEnv(), store_, "demo.app");
  ASSERT_TRUE(r) << r.error().message();
  const std::vector<std::string> removed = storetest::Paths(r->Removed);
  // Without a readable detail the package goes by the name the store gives it.
  EXPECT_EQ(removed, (std::vector<std::string>{"packages/demo.app-1.0.0.zpa", "demo.app.json"}));
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"zorva.other.app"});
  EXPECT_TRUE(Check().Problems.empty());
}

// A removed app stays removed: a detail file an earlier package id left
// under the same store id goes with its icon and package, so rebuild has
// nothing to list it from; leftovers of other store ids stay for prune.
TEST_F(CatalogRemoveTest, TakesEveryDetailFileOfTheStoreId) {
  AddApp("zorva.demo.app", "3.0.0");  // same store id as demo.app
  AddApp("stale.app", "1.0.0");
  index_.Apps.resize(2);  // neither is listed
  WriteIndex();
  Result<CatalogRemoval> r = RemoveFromCatalog(DefaultEnv(), store_, "demo.app");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(
      storetest::Paths(r->Removed),
      (std::vector<std::string>{"demo.app.json", "icons/demo.app.png",
                                "packages/demo.app-1.0.0.zpa", "zorva.demo.app.json",
                                "icons/zorva.demo.app.png", "packages/zorva.demo.app-3.0.0.zpa"}));
  Result<CatalogRebuild> rebuilt = RebuildCatalog(DefaultEnv(), store_);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_EQ(ListedIDs(), (std::vector<std::string>{"zorva.other.app", "zorva.stale.app"}));
}

// Every file is looked up before index.json changes: a failed lookup leaves
// the store as it was. A file that cannot be removed once the new index is in
// place fails the command but stops no other removal, and leaves a store
// whose rows all point to files that are there.
TEST_F(CatalogRemoveTest, LooksUpFirstAndRemovesAfterTheIndex) {
  const auto before = Snapshot();
  {
    FaultEnv lookup;
    lookup.Fail(FaultKind::Stat, 1, EACCES, "icons/demo.app.png");
    Result<CatalogRemoval> r = RemoveFromCatalog(lookup, store_, "demo.app");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "lstat " + In("icons/demo.app.png") + ": permission denied");
  }
  EXPECT_EQ(Snapshot(), before);

  {
    FaultEnv unlink;
    unlink.Fail(FaultKind::Remove, 1, EACCES, "demo.app.json");
    Result<CatalogRemoval> r = RemoveFromCatalog(unlink, store_, "demo.app");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "remove " + In("demo.app.json") + ": permission denied");
  }
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"zorva.other.app"});
  EXPECT_FALSE(Snapshot().contains("icons/demo.app.png"));
  EXPECT_FALSE(Snapshot().contains("packages/demo.app-1.0.0.zpa"));
  CatalogCheck check = Check();
  EXPECT_TRUE(check.Problems.empty());
  EXPECT_EQ(storetest::Paths(check.Unreferenced),
            (std::vector<std::string>{"demo.app.json", "packages/demo.app-0.9.0.zpa"}));
}

}  // namespace
}  // namespace zpa
