#include "store/store_files.h"
#include "catalog/catalog_fixture_test.h"
#include "io/temp_dir_test.h"
#include "package/format.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

TEST(CatalogFilesTest, StoreKindsOfPaths) {
  using K = StoreFileKind;
  const std::pair<std::string_view, std::optional<K>> cases[] = {
      {"demo.app.json", K::Detail},
      {"index.json", std::nullopt},
      {"notes.txt", std::nullopt},
      {"packages/demo.app-1.0.0.zpa", K::Package},
      {"packages/README", std::nullopt},
      {"packages/sub/x.zpa", std::nullopt},
      {"packages/demo.app-1.0.0.zpa.minisig", K::Signature},
      {"packages/.zpa.minisig", K::Signature},
      {"packages/demo.app-1.0.0.minisig", std::nullopt},
      {"packages/demo.app-1.0.0.zpa.minisig.zpa", K::Package},
      {"demo.app.json.minisig", std::nullopt},
      {"icons/demo.app.zpa.minisig", std::nullopt},
      {"icons/demo.app.png", K::Icon},
      {"icons/demo.app.SVG", K::Icon},
      {"icons/demo.app.gif", std::nullopt},
      {"other/x.json", std::nullopt},
      {"../x.json", std::nullopt},
      {"/x.json", std::nullopt},
      {".store-copy-0123456789ab.tmp", K::Temporary},
      {"packages/.store-copy-0123456789ab.tmp", K::Temporary},
      {"icons/.demo.app.png.0123456789ab.tmp", K::Temporary},
      {".index.json.0123456789ab.tmp", K::Temporary},
      {".zpa-build-0123456789ab.tmp", K::Temporary},
      {".0123456789ab.tmp", std::nullopt},          // no prefix
      {".x-0123456789AB.tmp", std::nullopt},        // not our random part
      {".x-0123456789a.tmp", std::nullopt},         // one digit short
      {"x-0123456789ab.tmp", std::nullopt},         // not hidden
      {".x-0123456789ab.tmp.zpa", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(ClassifyStorePath(path), kind) << path;
}

TEST(CatalogDetailTest, DecodesOneObjectByTheRowRules) {
  Result<StoreEntry> e = DecodeStoreDetail(
      R"({"ID": "zorva.a", "packageId": "a", "extra": [1], "version": "1",
          "package": {"path": "packages/a-1.zpa", "sha256": "00", "size": 3}})"
      "\n");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->ID, "zorva.a");
  EXPECT_EQ(e->Version, "1");
  ASSERT_TRUE(e->Package);
  EXPECT_EQ(e->Package->Size, 3);

  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"version": 1})", R"(cannot decode number into string field "version")"},
      {R"({"package": {"size": "3"}})",
       R"(cannot decode string into integer field "package.size")"},
      {"[]", "a detail file holds one JSON object"},
      {"null", "a detail file holds one JSON object"},
      {"", "a detail file holds one JSON object"},
      {R"({"id": "a"} {"id": "b"})", "invalid character after top-level value"},
      // Text after the object is refused before the row is read.
      {R"({"id": "a"}], "apps": [{"id": "b"})",
       "invalid character ']' looking for beginning of value at line 1, column 12"},
      // Members the index knows by name are read by its rules first.
      {R"({"id": 5, "updatedAt": 5})", R"(cannot decode number into string field "updatedAt")"},
      {R"({"architectures": [5]})", R"(cannot decode number into string field "architectures")"},
      {R"({"schema": 1.5})", R"(cannot decode number 1.5 into integer field "schema")"},
  };
  for (const auto& [text, message] : bad) {
    Result<StoreEntry> r = DecodeStoreDetail(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

TEST(CatalogDetailTest, DifferingFieldsNamesTheKeys) {
  StoreEntry row{1, "zorva.a", "a", "A", "", "", "1", "", "", {"x86_64"}, "", "a.json", "", {}};
  StoreEntry detail = row;
  detail.Package = StorePackageRef{"packages/a-1.zpa", "", 1};
  EXPECT_TRUE(DifferingFields(row, detail).empty());
  detail.Schema = 2;
  detail.Icon = "icons/a.png";
  detail.Architectures.clear();
  EXPECT_EQ(DifferingFields(row, detail),
            (std::vector<std::string_view>{"schema", "icon", "architectures"}));
}

// A key about to be written may lie in no store at all; a key used on a
// store may not lie inside that store, whatever other store names lie
// between the two.
TEST(SecretKeyOutsideStore, ANewKeyAnyStoreAKeyInUseItsStore) {
  zpa::testing::TempDir tmp;
  tmp.Write("site/index.json", "{}");
  tmp.Write("site/sub/index.json", "{}");
  tmp.Mkdir("plain");
  tmp.Mkdir("outside");
  const std::string never = ": a secret key never goes in a store; keep it outside";
  struct Case {
    std::string key;
    std::string store;  // the store the key is used on
    std::string newKey, inUse;  // the messages; empty: no failure
  } cases[] = {
      {tmp.At("site/k.key"), tmp.At("site"),
       tmp.At("site/k.key") + " would lie in the store directory " + tmp.At("site") +
           ", which a web server serves; keep secret keys outside it",
       tmp.At("site/k.key") + " lies inside the store directory " + tmp.At("site") + never},
      {tmp.At("site/sub/k.key"), tmp.At("site"),
       tmp.At("site/sub/k.key") + " would lie in the store directory " + tmp.At("site/sub") +
           ", which a web server serves; keep secret keys outside it",
       tmp.At("site/sub/k.key") + " lies inside the store directory " + tmp.At("site") + never},
      // A store being made need have none of a store's names yet.
      {tmp.At("plain/k.key"), tmp.At("plain"), "",
       tmp.At("plain/k.key") + " lies inside the store directory " + tmp.At("plain") + never},
      {tmp.At("outside/k.key"), tmp.At("site"), "", ""},
  };
  for (const Case& c : cases) {
    tmp.Write(c.key.substr(tmp.path().size() + 1), "key");
    const Status newKey = CheckSecretKeyOutsideStore(DefaultEnv(), c.key);
    EXPECT_EQ(newKey ? "" : newKey.error().message(), c.newKey) << c.key;
    const Status inUse = CheckSecretKeyOutsideStore(DefaultEnv(), c.key, c.store);
    EXPECT_EQ(inUse ? "" : inUse.error().message(), c.inUse) << c.key;
  }
  EXPECT_EQ(SecretKeyFileInStore("packages/k.txt").message(),
            "packages/k.txt is a secret key file: a secret key never goes in a store; move it "
            "out and keep it elsewhere");
}

class CatalogReferencesTest : public CatalogStore {};

// A row whose detail file cannot be read still keeps the files the row and
// the naming of the store give it; prune must never take them.
TEST_F(CatalogReferencesTest, RowWithDamagedDetailKeepsItsFiles) {
  AddApp("demo.app", "1.0.0");
  WriteIndex();
  Put("demo.app.json", "{");
  DetailCache details(DefaultEnv(), store_);
  EXPECT_EQ(ReferencedPaths(index_.Apps, details),
            (std::set<std::string>{"demo.app.json", "icons/demo.app.png",
                                   "packages/demo.app-1.0.0.zpa"}));
  Result<std::vector<StoreFile>> unreferenced =
      FindUnreferenced(DefaultEnv(), store_, index_.Apps, details);
  ASSERT_TRUE(unreferenced);
  EXPECT_TRUE(unreferenced->empty());
}

// Why a detail file could not be read, said after its name (which its
// reader gives): one over the size of package metadata is refused unread.
TEST_F(CatalogReferencesTest, DetailReadProblems) {
  const std::string big(static_cast<size_t>(maxPackageMetadataSize) + 1, ' ');
  Put("big.app.json", big);
  Put("bad.app.json", "{");
  const struct {
    const char* rel;
    bool missing;
    std::string problem;
  } cases[] = {
      {"big.app.json", false, "larger than 8388608 bytes"},
      {"none.app.json", true, "open " + In("none.app.json") + ": no such file or directory"},
      {"bad.app.json", false, "unexpected EOF"},
  };
  DetailCache details(DefaultEnv(), store_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const DetailRead& read = details.Get(c.rel);
    EXPECT_FALSE(read.Entry);
    EXPECT_EQ(read.Missing, c.missing);
    EXPECT_EQ(read.Problem, c.problem);
  }
}

}  // namespace
}  // namespace zpa
