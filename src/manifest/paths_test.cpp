/*
 * Table tests for the three path checks. CleanPackagePath returns a package path unchanged or the
 * first rule it breaks. validatePackageRelativePath names its label in each message.
 * validateHTTPPath checks a URL path. Each row pairs an input with the exact message expected, or
 * with an empty message when the input must pass.
 */
#include "manifest/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace zpa {
namespace {

// One table row: an input path and the exact error message it must produce.
struct PathCase {
  std::string path;
  std::string error;  // empty: valid
};

// Rows with two faults show which rule is checked first: "a\\\0" is reported for its NUL, not its
// backslash, and ".//." is reported as leaving the package rather than as unclean. Dots inside a
// segment, as in "a..b" or "...", are plain names and pass.
TEST(CleanPackagePath, Cases) {
  const PathCase cases[] = {
      {"bin/app", ""},
      {"a..b/c", ""},
      {".hidden", ""},
      {"...", ""},
      {"assets/icon.png", ""},
      {"", "package path is required"},
      {std::string("a\0b", 3), "package path contains NUL"},
      {std::string("a\\\0", 3), "package path contains NUL"},
      {"bin\\app", "package path must use forward slashes"},
      {"/etc/hosts", "package path must be package-relative"},
      {"C:/x", "package path must be package-relative"},
      {"a:b", "package path must be package-relative"},
      {"../x", "package path cannot contain .."},
      {"a/../b", "package path cannot contain .."},
      {"a/..", "package path cannot contain .."},
      {".", "package path must stay inside the package"},
      {"./", "package path must stay inside the package"},
      {".//.", "package path must stay inside the package"},
      {"./a", "package path must be a clean relative path"},
      {"a//b", "package path must be a clean relative path"},
      {"a/", "package path must be a clean relative path"},
      {"a/./b", "package path must be a clean relative path"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = CleanPackagePath(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      // A valid path comes back byte for byte; nothing is rewritten.
      EXPECT_EQ(*got, c.path);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message(), c.error) << c.path;
    }
  }
}

// The label starts every message, and backslashes are read as slashes, so "bin\\app" passes and
// "a\\..\\b" is caught as "..". A NUL gets a different message here than from CleanPackagePath.
TEST(ValidatePackageRelativePath, WorksOnTheSlashFormAndNamesTheLabel) {
  EXPECT_TRUE(validatePackageRelativePath("native.executable", "bin\\app"));
  const PathCase cases[] = {
      {"", "icon is required"},
      {std::string("\0", 1), "icon contains an invalid character"},
      {"\\\\server\\share", "icon must be package-relative"},
      {"a\\..\\b", "icon cannot contain .."},
      {".\\", "icon must stay inside the package"},
      {"a\\\\b", "icon must be a clean relative path"},
  };
  for (const auto& c : cases) {
    Status got = validatePackageRelativePath("icon", c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.error) << c.path;
  }
}

// A path must start with "/", carry no CR, LF or second URL in its query, and have no whole ".."
// segment; "..b", doubled slashes, a query and a fragment all pass.
TEST(ValidateHTTPPath, Cases) {
  const PathCase cases[] = {
      {"/", ""},
      {"/app/?x=1#top", ""},
      {"/a/..b", ""},
      {"//double//slash", ""},
      {"app", "web.openPath must start with /"},
      {"", "web.openPath must start with /"},
      {"/x?next=http://evil", "web.openPath must be an HTTP path"},
      {"/a\nb", "web.openPath must be an HTTP path"},
      {"/a\rb", "web.openPath must be an HTTP path"},
      {"/a/../b", "web.openPath cannot contain .."},
      {"/..", "web.openPath cannot contain .."},
  };
  for (const auto& c : cases) {
    Status got = validateHTTPPath("web.openPath", c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.path << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message(), c.error) << c.path;
    }
  }
}

}  // namespace
}  // namespace zpa
