#include <cerrno>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "io/fault_env.h"
#include "io/files.h"
#include "io/temp_dir_test.h"
#include "package/builder.h"

namespace zpa {
namespace {

using ValidateCommandTest = zpa::testing::TempDirTest;

// A read error on the package file, at its start, in the middle or at the
// very end, reaches the user as the system's read error on that file, never
// as a fault of the package.
TEST_F(ValidateCommandTest, ReadErrorIsReportedAsSuch) {
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("src/bin")));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("src/manifest.json"),
                        R"({"schema": 1, "id": "demo.app", "version": "1.0.0",
  "name": "Demo", "description": "A demo.", "runtime": "native",
  "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app", "workingDir": "."},
  "store": {"category": "Tools", "author": "A", "developer": "D", "summary": "S"}})"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("src/bin/app"), "#!/bin/sh\n", 0755));
  std::mt19937 random(3);
  std::string noise(3 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("src/data.bin"), noise));
  ASSERT_TRUE(Build(DefaultEnv(), At("src"), At("app.zpa"), false));
  const std::string pkg = At("app.zpa");

  int reads = 0;
  {
    FaultEnv fault;
    FaultEnv::Fault& count = fault.Count(FaultKind::Read, pkg);
    std::ostringstream out, err;
    ASSERT_TRUE(runValidate(fault, {pkg}, out, err));
    reads = count.Calls();
  }
  ASSERT_GT(reads, 2);
  // The last read may be one that only finds the end of the file, ahead of
  // need: the one before it still carries package bytes.
  for (int nth : {1, 2, reads / 2, reads - 1}) {
    FaultEnv fault;
    FaultEnv::Fault& eio = fault.Fail(FaultKind::Read, nth, EIO, pkg);
    std::ostringstream out, err;
    Status s = runValidate(fault, {pkg}, out, err);
    ASSERT_FALSE(s) << "read " << nth << " of " << reads;
    EXPECT_TRUE(eio.Fired());
    EXPECT_NE(s.error().message().find("read " + pkg + ": input/output error"), std::string::npos)
        << "read " << nth << ": " << s.error().message();
    EXPECT_EQ(s.error().SysErrno(), EIO) << s.error().message();
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace zpa
