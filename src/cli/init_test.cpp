#include <cerrno>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "io/fault_env.h"
#include "io/files.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;

// A step of init that fails after others have written removes what the
// command had written inside the target, before anything is printed; the
// target stays, empty, whether init made it or found it, and init into it
// again succeeds.
TEST(InitCommand, FailedWriteRemovesWhatItCreated) {
  const struct {
    FaultKind kind;
    const char* pathPart;
    bool wizard;
  } steps[] = {
      {FaultKind::MakeDir, "/assets", false}, {FaultKind::Create, "/manifest.json", false},
      {FaultKind::MakeDir, "/bin", false},    {FaultKind::Create, "/compose.yml", false},
      {FaultKind::MakeDir, "/wizard", true},  {FaultKind::Create, "/wizard/install.json", true},
  };
  for (const auto& step : steps) {
    for (bool existed : {false, true}) {
      testing::TempDir dir;
      const std::string target = existed ? dir.At("app") : dir.At("new/app");
      if (existed) dir.Mkdir("app");
      std::vector<std::string> args = {target, "--id", "com.example.app", "--name", "App"};
      if (std::string(step.pathPart) == "/compose.yml") args.push_back("--runtime=docker");
      if (step.wizard) args.push_back("--wizard");
      std::ostringstream out, err;
      FaultEnv fault;
      FaultEnv::Fault& fail = fault.Fail(step.kind, 1, ENOSPC, step.pathPart);
      Status s = runInit(fault, args, out, err);
      ASSERT_FALSE(s) << step.pathPart;
      EXPECT_TRUE(fail.Fired()) << step.pathPart;
      EXPECT_EQ(s.error().SysErrno(), ENOSPC) << s.error().message();
      EXPECT_EQ(out.str(), "") << step.pathPart;
      EXPECT_EQ(dir.Names(),
                existed ? std::vector<std::string>{"app"} : std::vector<std::string>{"new"})
          << step.pathPart;
      ASSERT_TRUE(fs::is_directory(target)) << step.pathPart;
      EXPECT_TRUE(fs::is_empty(target)) << step.pathPart;
      std::ostringstream again, againErr;
      ASSERT_TRUE(runInit(DefaultEnv(), args, again, againErr)) << step.pathPart << againErr.str();
    }
  }
}

}  // namespace
}  // namespace zpa
