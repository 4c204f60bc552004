#include "store/name_hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zpa {
namespace {

// Sealed, the set holds what was added, each name once; sealed for the
// repeated ones, only the names added more than once, however many times.
TEST(NameHashes, HoldsWhatWasAddedOrWhatCameTwice) {
  const std::vector<std::string> added = {"zorva.b", "zorva.a", "zorva.b", "zorva.c",
                                          "zorva.b", "zorva.c", ""};
  struct Case {
    bool repeatedOnly;
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {false, {"zorva.a", "zorva.b", "zorva.c", ""}, {"zorva.d", "zorva.", "zorva.ab"}},
      {true, {"zorva.b", "zorva.c"}, {"zorva.a", "", "zorva.d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeatedOnly ? "repeated only" : "all");
    NameHashes names(DefaultEnv());
    for (const std::string& name : added) names.Add(name);
    names.Seal(c.repeatedOnly);
    EXPECT_EQ(names.size(), c.in.size());
    for (const std::string& name : c.in) EXPECT_TRUE(names.Contains(name)) << name;
    for (const std::string& name : c.out) EXPECT_FALSE(names.Contains(name)) << name;
  }
}

// A hash added as such is the name's under the set's own key; two sets draw
// keys of their own.
TEST(NameHashes, EachSetHasAKeyOfItsOwn) {
  NameHashes one(DefaultEnv()), other(DefaultEnv());
  EXPECT_NE(one.Of("packages/demo.app-1.0.0.zpa"), other.Of("packages/demo.app-1.0.0.zpa"));
  one.Add(one.Of("packages/demo.app-1.0.0.zpa"));
  one.Seal();
  EXPECT_TRUE(one.Contains("packages/demo.app-1.0.0.zpa"));

  NameHashes empty(DefaultEnv());
  empty.Seal(true);
  EXPECT_FALSE(empty.Contains(""));
}

}  // namespace
}  // namespace zpa
