#include "io/made_dirs.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "io/fault_env.h"
#include "io/files.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;

// Every name under `root`, relative to it, directories with a trailing slash.
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(entry.path(), root).string();
    names.insert(entry.is_directory() && !entry.is_symlink() ? rel + "/" : rel);
  }
  return names;
}

// What is left once the directories made are undone (or kept): only what
// was there before, and what the command put in them since, with the
// directories that hold it.
TEST(MadeDirs, UndoLeavesWhatWasThere) {
  const struct {
    const char* label;
    std::vector<std::string> before;  // "d/" a directory, else a file
    std::vector<std::string> makes;
    std::vector<std::string> filled;  // files put in the tree once made
    bool keep;
    std::set<std::string> left;
  } cases[] = {
      {"all missing", {}, {"a/b/c"}, {}, false, {}},
      {"parent there", {"a/"}, {"a/b/c"}, {}, false, {"a/"}},
      {"all there", {"a/b/c/"}, {"a/b/c"}, {}, false, {"a/", "a/b/", "a/b/c/"}},
      {"kept", {"a/"}, {"a/b/c"}, {}, true, {"a/", "a/b/", "a/b/c/"}},
      {"one filled since", {}, {"a/b/c"}, {"a/b/f"}, false, {"a/", "a/b/", "a/b/f"}},
      // The last made goes first: a parent made by the first call is empty
      // by the time its turn comes.
      {"two calls, last first", {}, {"a/b", "a/c/d"}, {}, false, {}},
      {"two calls, the second's parent there", {}, {"a", "a/b/c"}, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    for (const std::string& name : c.before) {
      if (name.ends_with('/')) {
        dir.Mkdir(name);
      } else {
        dir.Write(name, "x");
      }
    }
    {
      MadeDirs made(DefaultEnv());
      for (const std::string& path : c.makes) {
        Status s = made.Make(dir.At(path));
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_TRUE(fs::is_directory(dir.At(path)));
      }
      for (const std::string& name : c.filled) dir.Write(name, "x");
      if (c.keep) made.Keep();
    }
    EXPECT_EQ(tree(dir.path()), c.left);
  }
}

// A Make that fails removes at once the directories it made before failing,
// and leaves nothing for a later Undo; those of an earlier Make stay
// remembered.
TEST(MadeDirs, FailedMakeRemovesItsOwn) {
  const struct {
    const char* label;
    std::vector<std::string> before;
    std::optional<std::string> earlier;  // made by an earlier call
    std::string path;
    std::string faultOn;  // the mkdir that fails (ENOSPC); empty: none
    std::string message;  // relative to the test directory
    std::set<std::string> leftAfterFailure;
  } cases[] = {
      {"deepest fails",
       {},
       std::nullopt,
       "a/b/c",
       "/a/b/c",
       "mkdir @/a/b/c: no space left on device",
       {}},
      {"middle fails",
       {"a/"},
       std::nullopt,
       "a/b/c",
       "/a/b",
       "mkdir @/a/b: no space left on device",
       {"a/"}},
      {"a file in the way",
       {"a/f"},
       std::nullopt,
       "a/f/g",
       "",
       "mkdir @/a/f: not a directory",
       {"a/", "a/f"}},
      {"after an earlier make",
       {},
       "a/b",
       "a/b/c/d",
       "/c/d",
       "mkdir @/a/b/c/d: no space left on device",
       {"a/", "a/b/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    for (const std::string& name : c.before) {
      if (name.ends_with('/')) {
        dir.Mkdir(name);
      } else {
        dir.Write(name, "x");
      }
    }
    const std::set<std::string> initial = tree(dir.path());
    FaultEnv env;
    if (!c.faultOn.empty()) env.Fail(FaultKind::MakeDir, 1, ENOSPC, c.faultOn);
    {
      MadeDirs made(env);
      if (c.earlier) {
        ASSERT_TRUE(made.Make(dir.At(*c.earlier)));
      }
      Status s = made.Make(dir.At(c.path));
      ASSERT_FALSE(s);
      std::string message = c.message;
      message.replace(message.find('@'), 1, dir.path());
      EXPECT_EQ(s.error().message(), message);
      EXPECT_EQ(tree(dir.path()), c.leftAfterFailure);
    }
    // The earlier make's directories go with the undo; what was there stays.
    EXPECT_EQ(tree(dir.path()), initial);
  }
}

// The directories remembered move with the object: undone once, by the one
// that holds them.
TEST(MadeDirs, MovedUndoesOnce) {
  testing::TempDir dir;
  FaultEnv env;
  FaultEnv::Fault& removals = env.Count(FaultKind::Remove);
  std::optional<MadeDirs> moved;
  {
    MadeDirs made(env);
    ASSERT_TRUE(made.Make(dir.At("a/b")));
    moved.emplace(std::move(made));
  }
  EXPECT_EQ(removals.Calls(), 0);
  EXPECT_TRUE(fs::is_directory(dir.At("a/b")));
  moved.reset();
  EXPECT_EQ(removals.Calls(), 2);
  EXPECT_TRUE(tree(dir.path()).empty());
}

}  // namespace
}  // namespace zpa
