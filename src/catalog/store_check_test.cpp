#include "catalog/store_check.h"

#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_fixture_test.h"
#include "store/index_stream.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

// The observer is told of every row once it is judged, in the index's order,
// with the detail file's entry only where the row was judged against it; a
// row listed again is a problem, not a row to tell of.
TEST_F(CatalogStore, RowCheckerTellsItsObserverOfEveryRowInOrder) {
  AddApp("demo.app", "1.0.0");
  AddApp("other.app", "2.0.0", /*icon=*/false);
  AddApp("gone.app", "1.0.0");
  ASSERT_TRUE(Remove(DefaultEnv(), In("gone.app.json")));
  index_.Apps.push_back(index_.Apps[0]);
  WriteIndex();

  Result<IndexStream> index = IndexStream::Open(DefaultEnv(), In("index.json"));
  ASSERT_TRUE(index) << index.error().message();
  DirectorySource source(DefaultEnv(), store_, PackageReading::Digest);
  std::vector<std::string> problems;
  RowChecker checker(DefaultEnv(), source, nullptr, {}, problems);
  std::vector<std::pair<std::string, std::string>> told;
  checker.Observe([&](const StoreEntry& row, const StoreEntry* detail) {
    told.emplace_back(row.ID, detail ? detail->Package->Path : "none");
  });
  ASSERT_TRUE(checker.Check(*index));
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{
                      {"zorva.demo.app", "packages/demo.app-1.0.0.zpa"},
                      {"zorva.other.app", "packages/other.app-2.0.0.zpa"},
                      {"zorva.gone.app", "none"},
                  }));
  EXPECT_EQ(problems,
            (std::vector<std::string>{"zorva.gone.app: detail file gone.app.json is missing",
                                      "zorva.demo.app: listed twice"}));
}

}  // namespace
}  // namespace zpa
