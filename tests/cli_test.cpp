// End-to-end checks of command dispatch through the built binary.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/run.h"
#include "run_binary.h"

namespace zpa {
namespace {

using e2e::RunResult;
using e2e::RunZpapack;

// The listing the binary's command table makes.
std::string Usage() {
  // Expected usage text from printUsage, so the cases follow the command table.
  std::ostringstream err;
  printUsage(err);
  return err.str();
}

// Every case prints the usage then its message on standard error and nothing on standard output.
// help, -h and --help exit 0 with the usage alone. Matching is exact: -help, HELP and the empty
// string are unknown, and a leading option is taken as the command.
TEST(CliTest, Dispatch) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // after the usage text
  };
  const Case cases[] = {
      {{}, 1, "zpapack: command is required\n"},
      {{"help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-help"}, 1, "zpapack: unknown command \"-help\"\n"},
      {{"HELP"}, 1, "zpapack: unknown command \"HELP\"\n"},
      {{""}, 1, "zpapack: unknown command \"\"\n"},
      {{"--force", "build", "dir"}, 1, "zpapack: unknown command \"--force\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunZpapack(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, Usage() + c.err) << name;
  }
}

// Only the start and end of the error are compared; the option list between them is not. -h on a
// command exits 1 with the flag parser's help-requested message.
TEST(CliTest, OptionErrorsOfACommand) {
  RunResult bogus = RunZpapack({"build", "dir", "--bogus"});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_EQ(bogus.out, "");
  const std::string message = "flag provided but not defined: -bogus";
  ASSERT_EQ(bogus.err.rfind(message + "\nUsage of build:\n", 0), 0u) << bogus.err;
  EXPECT_TRUE(bogus.err.ends_with("\nzpapack: " + message + "\n")) << bogus.err;

  RunResult help = RunZpapack({"init", "-h"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err.rfind("Usage of init:\n", 0), 0u) << help.err;
  EXPECT_TRUE(help.err.ends_with("\nzpapack: flag: help requested\n")) << help.err;
}

}  // namespace
}  // namespace zpa
