/*
 * Checks that ApplyStoreDefaults fills only blank store fields, lists them in fill order, trims
 * the name it copies and leaves its input untouched.
 */
#include <gtest/gtest.h>

#include "manifest/parse.h"

namespace zpa {
namespace {

using Names = std::vector<std::string>;

// The smallest manifest these tests need: an ID and a name, with no store section.
Manifest demo() {
  Manifest m;
  m.Schema = 1;
  m.ID = "com.example.demo";
  m.Name = "Demo";
  return m;
}

TEST(ApplyStoreDefaults, FillsAMissingStoreSection) {
  StoreDefaults got = ApplyStoreDefaults(demo());
  ASSERT_TRUE(got.AppManifest.Store);
  const StoreSpec& s = *got.AppManifest.Store;
  EXPECT_EQ(s.Category, "未分类");
  EXPECT_EQ(s.Author, "Zorva");
  EXPECT_EQ(s.Developer, "Demo");
  EXPECT_EQ(s.Introduction, "Demo");
  EXPECT_EQ(s.Summary, "");
  EXPECT_EQ(got.Filled, (Names{"store", "category", "author", "developer", "introduction"}));
}

TEST(ApplyStoreDefaults, KeepsWhatIsSetAndUsesTheIdForABlankName) {
  Manifest m = demo();
  m.Name = " \t";
  m.Description = "About";
  // The StoreSpec fields here run category, author, developer, introduction, summary. The category
  // has spaces but is not blank, so it is kept as written, spaces included.
  m.Store = StoreSpec{"  Tools ", "", " ", "", "sum"};
  StoreDefaults got = ApplyStoreDefaults(m);
  const StoreSpec& s = *got.AppManifest.Store;
  EXPECT_EQ(s.Category, "  Tools ");
  EXPECT_EQ(s.Author, "Zorva");
  EXPECT_EQ(s.Developer, "com.example.demo");
  // Introduction stays empty because the description is set.
  EXPECT_EQ(s.Introduction, "");
  EXPECT_EQ(s.Summary, "sum");
  EXPECT_EQ(got.Filled, (Names{"author", "developer"}));
  // The input is left alone.
  EXPECT_EQ(m.Store->Author, "");

  // With every field but summary non-blank nothing is filled; summary is never given a default.
  m.Store = StoreSpec{"c", "a", "d", "i", ""};
  EXPECT_EQ(ApplyStoreDefaults(m).Filled, Names{});
}

TEST(ApplyStoreDefaults, TrimsTheNameItCopies) {
  Manifest m = demo();
  m.Name = "  Demo App ";
  m.Store = StoreSpec{"c", "a", "", "", ""};
  StoreDefaults got = ApplyStoreDefaults(m);
  EXPECT_EQ(got.AppManifest.Store->Developer, "Demo App");
  EXPECT_EQ(got.AppManifest.Store->Introduction, "Demo App");
  EXPECT_EQ(got.Filled, (Names{"developer", "introduction"}));
}

}  // namespace
}  // namespace zpa
