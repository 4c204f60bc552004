#include "cli/run.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zpa {
namespace {

// The listing printUsage writes from the command table.
std::string Usage() {
  std::ostringstream err;
  printUsage(err);
  return err.str();
}

TEST(RunTest, UsageAndUnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty when run succeeds
  };
  const Case cases[] = {
      {{}, "command is required"},
      {{"help"}, ""},
      {{"-h"}, ""},
      {{"--help", "extra"}, ""},
      {{"-help"}, "unknown command \"-help\""},
      {{"HELP"}, "unknown command \"HELP\""},
      {{"Build"}, "unknown command \"Build\""},
      {{""}, "unknown command \"\""},
      {{"--force", "build", "dir"}, "unknown command \"--force\""},
      {{"x\x1b\n"}, "unknown command \"x\\x1b\\n\""},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    Status s = run(DefaultEnv(), c.args, out, err);
    EXPECT_EQ(s ? "" : s.error().message(), c.error);
    EXPECT_EQ(err.str(), Usage());
    EXPECT_EQ(out.str(), "");
  }
}

TEST(RunTest, VersionOnStandardOutput) {
  for (const char* word : {"version", "--version"}) {
    std::ostringstream out, err;
    EXPECT_TRUE(run(DefaultEnv(), {word}, out, err)) << word;
    EXPECT_EQ(out.str(), "zpapack " ZPA_VERSION "\n") << word;
    EXPECT_EQ(err.str(), "") << word;
  }
}

TEST(RunTest, CommandGetsTheRestOfTheArguments) {
  // The word is matched in the first position only, and the handler's own
  // parser sees what follows it: here build's listing for -h.
  std::ostringstream out, err;
  Status s = run(DefaultEnv(), {"build", "-h"}, out, err);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "flag: help requested");
  EXPECT_EQ(err.str().rfind("Usage of build:\n", 0), 0u) << err.str();
}

}  // namespace
}  // namespace zpa
