/*
 * Exercises WriteCatalogPage on stores that the CatalogStore fixture builds with AddApp, Put and
 * WriteIndex, then reads index.html back as text and searches it for the markup each card should
 * or should not carry. The cases cover card order and links, rows whose detail file is unusable,
 * the snapshot signature's key, and a store whose icons/ is a link.
 */
#include "catalog/catalog_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog_fixture_test.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

class CatalogPageTest : public CatalogStore {
 protected:
  // Reports a failure through the test and returns an empty CatalogPage, so counts checked
  // afterwards cannot match nonzero expectations.
  CatalogPage Write() {
    Result<CatalogPage> page = WriteCatalogPage(DefaultEnv(), store_);
    EXPECT_TRUE(page) << page.error().message();
    return page ? *page : CatalogPage{};
  }
  // An unreadable page comes back as its error in angle brackets, so finds and comparisons fail
  // with the reason visible.
  std::string Page() const {
    Result<std::string> text = ReadFile(DefaultEnv(), In("index.html"));
    return text ? *text : "<" + text.error().message() + ">";
  }
};

// Rows are added as zeta, alpha, mid, and the cards must keep that order rather than sort. Only
// zeta has a signature file, so only its card links one. Alpha's icon is on disk but its row names
// none, so no img points at it.
TEST_F(CatalogPageTest, OneCardPerRowInIndexOrderAndUpkeepLeavesThePage) {
  AddApp("zeta.app", "1.0.0");
  AddApp("alpha.app", "2.0.0", /*icon=*/false);
  AddApp("mid.app", "1.0.0");
  Put("packages/zeta.app-1.0.0.zpa.minisig", "signature");
  Put("icons/alpha.app.png", "an icon the row does not name");
  WriteIndex();

  CatalogPage page = Write();
  EXPECT_EQ(page.Apps, 3);
  EXPECT_EQ(page.WithoutDetails, 0);
  const std::string html = Page();
  const size_t zeta = html.find("<h2>App zeta.app</h2>");
  const size_t alpha = html.find("<h2>App alpha.app</h2>");
  ASSERT_NE(alpha, std::string::npos);
  EXPECT_LT(zeta, alpha);
  EXPECT_LT(alpha, html.find("<h2>App mid.app</h2>"));
  EXPECT_NE(html.find("href=\"packages/zeta.app-1.0.0.zpa.minisig\""), std::string::npos);
  EXPECT_EQ(html.find("mid.app-1.0.0.zpa.minisig"), std::string::npos);
  EXPECT_EQ(html.find("src=\"icons/alpha.app.png\""), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(In("index.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // a web server running as another user reads it

  // index.html is the store's own file: never unreferenced, never pruned,
  // and left by remove for the operator to write again.
  ASSERT_TRUE(Remove(DefaultEnv(), In("icons/alpha.app.png")));
  // Check and prune must not treat index.html as a store file. Remove and rebuild leave the page
  // exactly as written, although mid.app is no longer listed.
  CatalogCheck check = Check();
  EXPECT_TRUE(check.Problems.empty());
  EXPECT_TRUE(check.Unreferenced.empty()) << check.Unreferenced.front().Path;
  Put("packages/zeta.app-0.9.0.zpa", "an earlier version");
  Result<CatalogPrune> pruned = PruneCatalog(DefaultEnv(), store_, false);
  ASSERT_TRUE(pruned) << pruned.error().message();
  EXPECT_EQ(storetest::Paths(pruned->Removed),
            std::vector<std::string>{"packages/zeta.app-0.9.0.zpa"});
  ASSERT_TRUE(RemoveFromCatalog(DefaultEnv(), store_, "mid.app"));
  EXPECT_EQ(Page(), html);
  ASSERT_TRUE(RebuildCatalog(DefaultEnv(), store_));
  EXPECT_EQ(Page(), html);
}

// Broken.app's detail file does not parse, stale.app's says 0.9.0 against the row's 1.0.0, and
// gone.app's is deleted. Every row still gets a card, but only sound.app links its package.
// Gone.app keeps its icon, which is judged from the row alone.
TEST_F(CatalogPageTest, ARowWithoutAUsableDetailFileStillGetsACard) {
  AddApp("sound.app", "1.0.0");
  AddApp("broken.app", "1.0.0");
  AddApp("stale.app", "1.0.0");
  AddApp("gone.app", "1.0.0");
  WriteIndex();
  Put("broken.app.json", "{\"id\": ");
  EditDetail("stale.app.json", [](StoreEntry& e) { e.Version = "0.9.0"; });
  ASSERT_TRUE(Remove(DefaultEnv(), In("gone.app.json")));

  CatalogPage page = Write();
  EXPECT_EQ(page.Apps, 4);
  EXPECT_EQ(page.WithoutDetails, 3);
  const std::string html = Page();
  for (std::string_view id : {"sound.app", "broken.app", "stale.app", "gone.app"}) {
    EXPECT_NE(html.find("<h2>App " + std::string(id) + "</h2>"), std::string::npos) << id;
  }
  EXPECT_NE(html.find("href=\"packages/sound.app-1.0.0.zpa\""), std::string::npos);
  for (std::string_view id : {"broken.app", "stale.app", "gone.app"}) {
    EXPECT_EQ(html.find("href=\"packages/" + std::string(id)), std::string::npos) << id;
    EXPECT_EQ(html.find("href=\"" + std::string(id) + ".json\""), std::string::npos) << id;
  }
  EXPECT_NE(html.find("src=\"icons/gone.app.png\""), std::string::npos);
}

// The key is named only when trust/snapshot.json.minisig exists. It is first absent, then a valid
// signature whose id must reach both the result and the page.
TEST_F(CatalogPageTest, NamesTheKeyOfTheSnapshotSignature) {
  AddApp("demo.app", "1.0.0");
  WriteIndex();
  EXPECT_FALSE(Write().SigningKey);

  Signature sig;
  sig.Id = KeyId{0x0b, 0x2d, 0x85, 0xd9, 0x2f, 0xc5, 0xb0, 0x8d};
  sig.UntrustedComment = "signature from zpapack secret key";
  sig.TrustedComment = "timestamp:0";
  Put("trust/snapshot.json", "{}");
  Put("trust/snapshot.json.minisig", SignatureText(sig));
  CatalogPage page = Write();
  EXPECT_EQ(page.SigningKey, sig.Id);
  const std::string html = Page();
  EXPECT_NE(html.find("<code>8DB0C52FD9852D0B</code>"), std::string::npos);

  // A signature that does not parse, or is a link, fails the page: it stays
  // as it was rather than say the store is not signed.
  Put("trust/snapshot.json.minisig", "not a signature");
  EXPECT_FALSE(WriteCatalogPage(DefaultEnv(), store_));
  ASSERT_TRUE(Remove(DefaultEnv(), In("trust/snapshot.json.minisig")));
  // The link's target exists, so the failure comes from the link not being a regular file.
  ASSERT_EQ(::symlink("/dev/null", In("trust/snapshot.json.minisig").c_str()), 0);
  Result<CatalogPage> linked = WriteCatalogPage(DefaultEnv(), store_);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message().find("is not a regular file"), std::string::npos)
      << linked.error().message();
  EXPECT_EQ(Page(), html);
}

// The row has no icon, so the refusal can only come from CheckStoreDirs seeing icons/ as a link,
// before any page is staged.
TEST_F(CatalogPageTest, RefusesAStoreWhoseIconsLeadElsewhere) {
  AddApp("demo.app", "1.0.0", /*icon=*/false);
  WriteIndex();
  ASSERT_EQ(::symlink("/usr/share", In("icons").c_str()), 0);
  Result<CatalogPage> page = WriteCatalogPage(DefaultEnv(), store_);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "icons is a symbolic link: a store's icons/ must be a directory of its own");
  EXPECT_FALSE(Lstat(DefaultEnv(), In("index.html")));
}

}  // namespace
}  // namespace zpa
