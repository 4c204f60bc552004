#include "store/package_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "base/temp_dir_test.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

// Until it is published the copy is nowhere to be seen, near a packages
// directory that exists or not; published, it holds the bytes with mode 0644.
TEST(PackageCopy, UnseenUntilPublished) {
  for (bool exists : {false, true}) {
    zpa::testing::TempDir dir;
    const std::string packages = dir.At("store/packages");
    if (exists) {
      ASSERT_TRUE(MakeDirs(packages));
    }
    const size_t before = entriesIn(dir.path());
    {
      auto dropped = PackageCopy::Create(packages);
      ASSERT_TRUE(dropped) << dropped.error().message();
      ASSERT_TRUE((*dropped)->Write("never kept"));
    }
    EXPECT_EQ(entriesIn(dir.path()), before) << exists;

    auto copy = PackageCopy::Create(packages);
    ASSERT_TRUE(copy) << copy.error().message();
    ASSERT_TRUE((*copy)->Write("package "));
    ASSERT_TRUE((*copy)->Write(std::string(3 << 20, 'b')));
    ASSERT_TRUE(MakeDirs(packages));
    const std::string target = packages + "/demo-1.0.0.zpa";
    ASSERT_TRUE((*copy)->Publish(target));
    EXPECT_EQ(ReadFile(target).value_or(""), "package " + std::string(3 << 20, 'b'));
    EXPECT_EQ(Stat(target)->st_mode & 0777, 0644u);
    EXPECT_EQ(entriesIn(dir.path()), size_t{3}) << exists;  // store, packages, the copy
  }
}

}  // namespace
}  // namespace zpa
