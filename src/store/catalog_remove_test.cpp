/*
 * Tests RemoveFromCatalog on a store built by the CatalogStore fixture, which lists two apps and
 * leaves an older demo.app package on disk that is no longer listed. Each test removes by package
 * id or by store id. It then compares snapshots of the store taken before and after, checks which
 * ids ListCatalog still gives, and runs the catalog check to see that the rows still listed are
 * not left broken.
 */
#include "base/text.h"
#include "store/catalog_fixture_test.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

class CatalogRemoveTest : public CatalogStore {
 protected:
  void SetUp() override {
    CatalogStore::SetUp();
    // Clearing the rows after this AddApp leaves the 0.9.0 files on disk but unlisted. The 1.0.0
    // row reuses its detail and icon names, so only packages/demo.app-0.9.0.zpa stays
    // unreferenced.
    AddApp("demo.app", "0.9.0");  // an earlier version stays for prune
    index_.Apps.clear();
    AddApp("demo.app", "1.0.0");
    AddApp("other.app", "2.0.0");
    WriteIndex();
  }
  // Gives the store ids in the order ListCatalog reports them. A failed listing gives an empty
  // list, which then fails the comparisons that follow.
  std::vector<std::string> ListedIDs() const {
    Result<std::vector<CatalogListing>> list = ListCatalog(store_);
    std::vector<std::string> ids;
    if (list) {
      for (const CatalogListing& app : *list) ids.push_back(app.ID);
    }
    return ids;
  }
};

TEST_F(CatalogRemoveTest, WithdrawsOneAppAndTouchesNoOther) {
  auto before = Snapshot();
  Result<CatalogRemoval> r = RemoveFromCatalog(store_, "demo.app");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Rows.size(), 1u);
  // The row is found by its package id, demo.app, but reports its store id, which carries the
  // zorva. prefix.
  EXPECT_EQ(r->Rows[0].ID, "zorva.demo.app");
  const std::vector<std::string> removed = storetest::Paths(r->Removed);
  EXPECT_EQ(removed, (std::vector<std::string>{"demo.app.json", "icons/demo.app.png",
                                               "packages/demo.app-1.0.0.zpa"}));
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"zorva.other.app"});

  auto after = Snapshot();
  // index.json is rewritten by the removal, so it is dropped from both snapshots, and every other
  // file left must compare equal.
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
  ASSERT_TRUE(RemoveFromCatalog(store_, "zorva.other.app"));
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"zorva.demo.app"});

  const auto before = Snapshot();
  // other.app is a package id, but its row already went by store id, so it fails like an unknown
  // id. Neither call changes the store.
  for (std::string_view id : {"nothing.here", "other.app"}) {
    Result<CatalogRemoval> r = RemoveFromCatalog(store_, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), Quote(id) + " is not listed in index.json");
  }
  EXPECT_EQ(Snapshot(), before);
}

// Files another listed row still names, and index.json, are never removed,
// whatever a damaged row says.
TEST_F(CatalogRemoveTest, KeepsWhatOtherRowsStillName) {
  // The other row and its detail file now both name demo.app's icon, so the icon is among the
  // paths kept.
  index_.Apps[1].Icon = "icons/demo.app.png";
  EditDetail("other.app.json", [](StoreEntry& e) { e.Icon = "icons/demo.app.png"; });
  // The row now names index.json instead of demo.app.json, so demo.app.json is not among the paths
  // to remove, and index.json must survive.
  index_.Apps[0].Detail = "index.json";
  WriteIndex();
  Result<CatalogRemoval> r = RemoveFromCatalog(store_, "demo.app");
  ASSERT_TRUE(r) << r.error().message();
  const std::vector<std::string> removed = storetest::Paths(r->Removed);
  // Without a readable detail the package goes by the name the store gives it.
  EXPECT_EQ(removed, std::vector<std::string>{"packages/demo.app-1.0.0.zpa"});
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"zorva.other.app"});
  EXPECT_TRUE(Check().Problems.empty());
}

}  // namespace
}  // namespace zpa
