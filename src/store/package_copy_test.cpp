#include "store/package_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "io/fault_env.h"
#include "io/files.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it)
    ++n;
  return n;
}

// Until it is staged the copy is nowhere to be seen; staged, it lies in the
// packages directory under a hidden name; committed, it holds the bytes with
// mode 0644. The same where the file system has no unnamed files (the copy is
// then a hidden file in packages/ from the start, removed when dropped), and
// where the unnamed file cannot be linked (no /proc: its bytes are copied).
TEST(PackageCopy, UnseenUntilStagedAndAlwaysInPackages) {
  enum Case { kUnnamed, kNoUnnamedFiles, kNoLink };
  for (Case c : {kUnnamed, kNoUnnamedFiles, kNoLink}) {
    zpa::testing::TempDir dir;
    const std::string packages = dir.At("store/packages");
    ASSERT_TRUE(MakeDirs(DefaultEnv(), packages));
    const size_t before = entriesIn(dir.path());
    {
      FaultEnv env;
      if (c == kNoUnnamedFiles) env.Fail(FaultKind::Create, 1, EOPNOTSUPP, "*");
      auto dropped = PackageCopy::Create(env, packages);
      ASSERT_TRUE(dropped) << dropped.error().message();
      ASSERT_TRUE((*dropped)->Write("never kept"));
      if (c == kNoUnnamedFiles) {
        EXPECT_EQ(entriesIn(packages), size_t{1});
      }
    }
    EXPECT_EQ(entriesIn(dir.path()), before) << c;

    FaultEnv env;
    if (c == kNoUnnamedFiles) env.Fail(FaultKind::Create, 1, EOPNOTSUPP, "*");
    // The link through /proc fails as it does where /proc is not mounted.
    if (c == kNoLink) env.Fail(FaultKind::Link, 1, ENOENT);
    auto copy = PackageCopy::Create(env, packages);
    ASSERT_TRUE(copy) << copy.error().message();
    ASSERT_TRUE((*copy)->Write("package "));
    ASSERT_TRUE((*copy)->Write(std::string(3 << 20, 'b')));
    const std::string target = packages + "/demo-1.0.0.zpa";
    {
      auto staged = (*copy)->Stage(target);
      ASSERT_TRUE(staged) << staged.error().message();
      EXPECT_EQ(entriesIn(packages), size_t{1}) << c;  // the hidden name only
      EXPECT_FALSE(Stat(DefaultEnv(), target)) << c;
      ASSERT_TRUE(staged->Commit());
    }
    EXPECT_EQ(ReadFile(DefaultEnv(), target).value_or(""), "package " + std::string(3 << 20, 'b'));
    EXPECT_EQ(Stat(DefaultEnv(), target)->st_mode & 0777, 0644u);
    EXPECT_EQ(entriesIn(dir.path()), size_t{3}) << c;  // store, packages, the copy
  }
}

}  // namespace
}  // namespace zpa
