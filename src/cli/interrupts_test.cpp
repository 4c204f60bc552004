/*
 * Checks that a SIGTERM arriving in the middle of a forced store import's commit is held back
 * until the commit ends, and that the process still dies by that signal. The fixture builds two
 * packages of one app and version that differ only in icon bytes. For each commit step, the test
 * restores the store to the old import, forks, and has a FaultEnv raise SIGTERM in the child at
 * that step. The parent then checks the catalog's consistency and which package and icon bytes the
 * store holds.
 */
#include "cli/interrupts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"
#include "catalog/import.h"
#include "io/fault_env.h"
#include "io/files.h"
#include "io/temp_dir_test.h"
#include "package/builder.h"

namespace zpa {
namespace {

class InterruptTest : public zpa::testing::TempDirTest {
 protected:
  // Builds the demo app at version 1.0.0 with the given icon bytes.
  std::string BuildPackage(const std::string& name, const std::string& icon) {
    const std::string src = At("src-" + name);
    EXPECT_TRUE(MakeDirs(DefaultEnv(), JoinPath(src, "bin")));
    EXPECT_TRUE(MakeDirs(DefaultEnv(), JoinPath(src, "assets")));
    // Both builds share this manifest, so their store paths match and only the icon tells them
    // apart.
    EXPECT_TRUE(WriteFile(DefaultEnv(), JoinPath(src, "manifest.json"),
                          R"({"schema": 1, "id": "demo.app", "version": "1.0.0", "name": "Demo",
  "description": "A demo.", "icon": "assets/icon.png", "runtime": "native",
  "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app", "workingDir": "."}})"));
    // Mode 0755 makes the executable named in the manifest runnable.
    EXPECT_TRUE(WriteFile(DefaultEnv(), JoinPath(src, "bin/app"), "#!/bin/sh\n", 0755));
    EXPECT_TRUE(WriteFile(DefaultEnv(), JoinPath(src, "assets/icon.png"), icon));
    auto built = Build(DefaultEnv(), src, At(name), true);
    EXPECT_TRUE(built) << built.error().message();
    return At(name);
  }
};

// A forced import of other bytes of the same version, interrupted by SIGTERM
// at each step of its commit: the process still ends by the signal, and the
// store holds either the old files or, once the first rename was made, all
// the new ones, never a mix.
TEST_F(InterruptTest, ASignalDuringTheCommitWaitsForItsEnd) {
  const std::string oldPackage = BuildPackage("old.zpa", "old icon");
  const std::string newPackage = BuildPackage("new.zpa", "new icon, longer");
  const std::string store = At("store");
  ASSERT_TRUE(ImportToStore(DefaultEnv(), oldPackage, store, false));
  // Store path of the listed package: packages/<id>-<version>.zpa.
  const std::string listedPackage = JoinPath(store, "packages/demo.app-1.0.0.zpa");
  const std::string oldBytes = *ReadFile(DefaultEnv(), oldPackage);
  const std::string newBytes = *ReadFile(DefaultEnv(), newPackage);
  ASSERT_NE(oldBytes, newBytes);

  // `lands` says whether the new files must be in the store afterwards. A signal at the staging
  // write ends the import before the store changes, while at each later step the held signal waits
  // for the whole commit.
  const struct {
    const char* what;
    FaultKind kind;
    // Which call of that kind the fault hits; the four renames are told apart by this count alone,
    // in commit order.
    int nth;
    std::string pathPart;
    bool lands;
  } steps[] = {
      {"staging the detail file", FaultKind::Write, 1, ".demo.app.json.", false},
      {"keeping the earlier copy", FaultKind::Link, 1, ".demo.app-1.0.0.zpa.", true},
      {"renaming the copy", FaultKind::Rename, 1, "", true},
      {"renaming the icon", FaultKind::Rename, 2, "", true},
      {"renaming the detail file", FaultKind::Rename, 3, "", true},
      {"renaming index.json", FaultKind::Rename, 4, "", true},
  };
  for (const auto& step : steps) {
    // The store as the first import left it.
    ASSERT_TRUE(WriteFile(DefaultEnv(), listedPackage, oldBytes));
    ASSERT_TRUE(ImportToStore(DefaultEnv(), oldPackage, store, true));
    // The signal ends only the child; the parent survives to inspect the store.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FaultEnv env;
      // The handler must act through the same FaultEnv whose Raise sends the signal.
      InstallInterruptCleanup(env);
      env.Fail(step.kind, step.nth, 0, step.pathPart).Before([&env] { env.Raise(SIGTERM); });
      (void)ImportToStore(env, newPackage, store, true);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Reaching _exit(0) would mean the signal was lost, so the child must end by SIGTERM itself.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << step.what << ": " << status;

    auto check = CheckCatalog(DefaultEnv(), store);
    ASSERT_TRUE(check) << step.what;
    EXPECT_TRUE(check->Problems.empty()) << step.what << ": " << check->Problems.front();
    // No stray temporary files may be left behind for the catalog check to find.
    EXPECT_TRUE(check->Unreferenced.empty()) << step.what;
    EXPECT_TRUE(*ReadFile(DefaultEnv(), listedPackage) == (step.lands ? newBytes : oldBytes))
        << step.what;
    EXPECT_EQ(*ReadFile(DefaultEnv(), JoinPath(store, "icons/demo.app.png")),
              step.lands ? "new icon, longer" : "old icon")
        << step.what;
  }
}

}  // namespace
}  // namespace zpa
