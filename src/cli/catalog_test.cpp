// The check verb's choices of how to read package files, refused before any
// store is looked at when they cannot go together.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"

namespace zpa {
namespace {

TEST(CatalogCheckFlags, ChoicesThatCannotGoTogetherAreOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--store-dir", "st", "--quick", "--deep"}, "--quick and --deep exclude each other"},
      {{"--deep", "--store-dir", "st", "--quick"}, "--quick and --deep exclude each other"},
      {{"--url", "http://store.example/", "--quick"},
       "--quick works on a store directory, not with --url"},
      // Each of the two is refused with --url as it was before --quick.
      {{"--url", "http://store.example/", "--deep", "--quick"},
       "--deep works on a store directory, not with --url"},
      {{"--url", "http://store.example/", "--store-dir", "st", "--quick"},
       "--url and --store-dir exclude each other"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"catalog", "check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    Status s = run(DefaultEnv(), args, out, err);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace zpa
