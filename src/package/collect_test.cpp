/*
 * Tests collectPackageFiles on real temporary trees built with TempTree. They cover listing order,
 * the Executable flag, size and count limits, refusal of links, special files and bad names,
 * missing files the manifest names, and ignore rules. nativeApp with nativeTree is a minimal
 * source that passes, and most tests add to it. Failure cases run from a table, each in a fresh
 * tree with its exact expected message. The ignore test uses FaultEnv to show that ignored
 * directories are never listed or opened.
 */
#include "package/collect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "io/fault_env.h"
#include "manifest/paths.h"
#include "package/format.h"
#include "package/testtree_test.h"

namespace zpa {
namespace {

using testing::TempTree;

// Requires manifest.json, assets/icon.png and bin/app, exactly what nativeTree writes.
Manifest nativeApp() {
  Manifest m;
  m.ID = "com.example.notes";
  m.Icon = "assets/icon.png";
  m.Runtime = "native";
  m.Native = NativeSpec{"bin/app", {}, "."};
  return m;
}

// With no icon, only manifest.json and compose.yml must be present.
Manifest dockerApp() {
  Manifest m;
  m.ID = "com.example.web";
  m.Runtime = "docker";
  m.Docker = DockerSpec{"compose.yml"};
  return m;
}

// The files of a native source that passes collection.
void nativeTree(const TempTree& t) {
  t.Write("manifest.json", "{}");
  t.Write("assets/icon.png", "png");
  t.Write("bin/app", "#!/bin/sh\n", 0755);
}

TEST(CollectTest, ListsFilesInPackageOrder) {
  TempTree t;
  nativeTree(t);
  // An empty directory adds no entry to the list.
  t.Mkdir("logs");
  t.Write(".cache/state", "x");
  t.Write("assets/run.sh", "#!/bin/sh\n", 0755);  // executable bits are not carried over
  // Only the root checksums.json is dropped, because the walker compares the whole package path;
  // docs/checksums.json is kept.
  t.Write("checksums.json", "{}");                 // the builder writes its own
  t.Write("docs/checksums.json", "{}");

  auto files = collectPackageFiles(DefaultEnv(), t.path(), nativeApp());
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> paths;
  for (const auto& f : *files) {
    paths.push_back(f.Path);
    EXPECT_EQ(f.Executable, f.Path == "bin/app") << f.Path;
    EXPECT_EQ(f.Absolute, t.At(f.Path));
    EXPECT_FALSE(f.Data);
  }
  // Byte order puts ".cache" before "assets" since '.' sorts below letters.
  EXPECT_EQ(paths, (std::vector<std::string>{".cache/state", "assets/icon.png", "assets/run.sh",
                                             "bin/app", "docs/checksums.json", "manifest.json"}));
  // Index 3 is bin/app, whose content "#!/bin/sh\n" is 10 bytes.
  EXPECT_EQ((*files)[3].Size, 10);
}

TEST(CollectTest, ExecutableOnlyForNativeRuntime) {
  TempTree t;
  nativeTree(t);
  t.Write("compose.yml", "services: {}\n");
  Manifest m = nativeApp();
  // Native is still set but Runtime is not "native", so no file gets the Executable flag.
  m.Runtime = "docker";
  m.Docker = DockerSpec{"compose.yml"};
  auto files = collectPackageFiles(DefaultEnv(), t.path(), m);
  ASSERT_TRUE(files) << files.error().message();
  for (const auto& f : *files) EXPECT_FALSE(f.Executable) << f.Path;
}

// setup builds the tree; message is the exact error text expected.
struct failureCase {
  const char* name;
  std::function<void(const TempTree&)> setup;
  Manifest manifest;
  std::string message;
};

TEST(CollectTest, RefusesBadTrees) {
  const std::vector<failureCase> cases = {
      {"link to a file inside the tree, first in walk order",
       [](const TempTree& t) {
         nativeTree(t);
         // The expected message names assets/z-link, so the walk reaches it before bin/link, and
         // the first refusal ends the walk.
         t.Symlink("../bin/app", "assets/z-link");
         t.Symlink("app", "bin/link");
       },
       nativeApp(), "symbolic links are not allowed: assets/z-link"},
      {"link to a directory",
       [](const TempTree& t) {
         nativeTree(t);
         // A link to "." would loop if followed; Lstat sees the link itself, so it is refused at
         // once.
         t.Symlink(".", "loop");
       },
       nativeApp(), "symbolic links are not allowed: loop"},
      {"named pipe",
       [](const TempTree& t) {
         nativeTree(t);
         // A FIFO is neither regular nor a directory, so it is refused as special.
         ASSERT_EQ(::mkfifo(t.At("bin/pipe").c_str(), 0644), 0);
       },
       nativeApp(), "unsupported special file: bin/pipe"},
      {"name that is not UTF-8",
       [](const TempTree& t) {
         nativeTree(t);
         // Byte 0xff is not UTF-8; the error quotes the name with the byte escaped.
         t.Write("assets/bad\xff.png", "x");
       },
       nativeApp(), "file name is not valid UTF-8: \"assets/bad\\xff.png\""},
      {"nothing at all", [](const TempTree&) {}, nativeApp(), "package source is empty"},
      {"only a top-level checksum list", [](const TempTree& t) { t.Write("checksums.json", "{}"); },
       nativeApp(), "package source is empty"},
      {"manifest only as a directory",
       [](const TempTree& t) {
         // The directory is walked into, so only manifest.json/x is listed, and the exact-path
         // lookup finds no manifest.json.
         t.Write("manifest.json/x", "{}");
         t.Write("assets/icon.png", "png");
       },
       nativeApp(), "manifest.json is missing"},
      {"manifest in a subdirectory only",
       [](const TempTree& t) { t.Write("app/manifest.json", "{}"); }, nativeApp(),
       "manifest.json is missing"},
      {"icon names a directory",
       [](const TempTree& t) {
         t.Write("manifest.json", "{}");
         // The same exact-path rule makes an icon that is a directory count as missing.
         t.Write("assets/icon.png/inner", "png");
         t.Write("bin/app", "x");
       },
       nativeApp(), "icon is missing: assets/icon.png"},
      {"executable absent",
       [](const TempTree& t) {
         t.Write("manifest.json", "{}");
         // The icon is present, so the executable check is the first to fail.
         t.Write("assets/icon.png", "png");
       },
       nativeApp(), "native executable is missing: bin/app"},
      {"Compose file absent", [](const TempTree& t) { t.Write("manifest.json", "{}"); },
       dockerApp(), "Compose file is missing: compose.yml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    c.setup(t);
    auto files = collectPackageFiles(DefaultEnv(), t.path(), c.manifest);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(), c.message);
  }
}

TEST(CollectTest, NamesRejectedByPackagePathRules) {
  TempTree t;
  nativeTree(t);
  t.Write("assets/a:b.png", "x");
  auto files = collectPackageFiles(DefaultEnv(), t.path(), nativeApp());
  ASSERT_FALSE(files);
  // The expected text comes from CleanPackagePath itself, so this test does not fix the wording of
  // the path rules.
  auto expected = CleanPackagePath("assets/a:b.png");
  ASSERT_FALSE(expected);
  EXPECT_EQ(files.error().message(), expected.error().message());
}

TEST(CollectTest, LinkedSourceDirectoryIsNotFollowed) {
  TempTree t;
  nativeTree(t);
  TempTree other;
  // The root is a link to t; Lstat sees a link, not a directory, so nothing is walked and the list
  // is empty.
  other.Symlink(t.path(), "src");
  auto files = collectPackageFiles(DefaultEnv(), other.At("src"), nativeApp());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "package source is empty");
}

TEST(CollectTest, FileSizeLimit) {
  TempTree t;
  nativeTree(t);
  // Sparse files: no data blocks are written.
  t.Write("data.bin", "");
  // A size of exactly maxPackageFileSize passes, because the check is strictly greater-than.
  ASSERT_EQ(::truncate(t.At("data.bin").c_str(), maxPackageFileSize), 0);
  auto files = collectPackageFiles(DefaultEnv(), t.path(), nativeApp());
  ASSERT_TRUE(files) << files.error().message();
  // Sorted, the list is assets/icon.png, bin/app, data.bin, manifest.json, so index 2 is data.bin.
  EXPECT_EQ(files->at(2).Size, maxPackageFileSize);

  ASSERT_EQ(::truncate(t.At("data.bin").c_str(), maxPackageFileSize + 1), 0);
  files = collectPackageFiles(DefaultEnv(), t.path(), nativeApp());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "file is too large: data.bin");
}

TEST(CollectTest, FileCountLimit) {
  TempTree t;
  nativeTree(t);
  // Three nativeTree files plus indices 3 through maxPackageFiles-1 give exactly maxPackageFiles
  // files, the most accepted.
  for (int i = 3; i < maxPackageFiles; ++i) t.Write("data/" + std::to_string(i), "");
  auto files = collectPackageFiles(DefaultEnv(), t.path(), nativeApp());
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(static_cast<int64_t>(files->size()), maxPackageFiles);

  t.Write("data/one-more", "");
  files = collectPackageFiles(DefaultEnv(), t.path(), nativeApp());
  ASSERT_FALSE(files);
  // The expected text ties maxPackageFiles to 20000.
  EXPECT_EQ(files.error().message(), "package contains more than 20000 files");
}

// What the rules leave out is skipped on its name and kind alone: a
// directory is never listed nor opened (so one that cannot be read fails
// nothing), and a link, a FIFO or a name no package may hold is no error.
// The ignore file at the root is not listed; one further down is a file
// like any other.
TEST(CollectTest, SkipsWhatTheIgnoreRulesLeaveOut) {
  TempTree t;
  nativeTree(t);
  // The root ignore file is dropped by name before any rule or stat is applied.
  t.Write(".zpaignore", "ignored by the rules below, listed by nobody");
  t.Write(".git/HEAD", "ref");
  t.Write(".git/objects/ab", "x");
  t.Write("assets/.DS_Store", "x");
  t.Write("bin/app~", "backup");
  t.Write("docs/.zpaignore", "packaged");
  t.Write("docs/keep.log", "kept");
  t.Write("docs/other.log", "dropped");
  // Without rules this name and a:b would be refused. The rules skip them before the UTF-8 and
  // package-path checks run.
  t.Write("bad\xff", "x");
  t.Write("a:b", "x");
  t.Symlink("bin/app", "app-link");
  ASSERT_EQ(::mkfifo(t.At("pipe").c_str(), 0644), 0);
  auto rules =
      IgnoreRules::Parse(".git/\n.DS_Store\n*~\n*.log\n!keep.log\nbad*\na:b\napp-link\npipe\n");
  ASSERT_TRUE(rules) << rules.error().message();

  FaultEnv fault;
  // Listing .git is set to fail with EACCES, and opens under it are counted. Zero calls to either
  // shows the directory was skipped unread.
  FaultEnv::Fault& list = fault.Fail(FaultKind::List, 1, EACCES, "/.git");
  FaultEnv::Fault& open = fault.Count(FaultKind::Open, "/.git");
  auto files = collectPackageFiles(fault, t.path(), nativeApp(), *rules);
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/icon.png", "bin/app", "docs/.zpaignore",
                                             "docs/keep.log", "manifest.json"}));
  EXPECT_EQ(list.Calls(), 0);
  EXPECT_EQ(open.Calls(), 0);

  // Without the rules, the same tree is refused as before.
  auto plain = collectPackageFiles(DefaultEnv(), t.path(), nativeApp());
  ASSERT_FALSE(plain);
  // Without rules, one of the names the rules skipped makes the walk fail.
  EXPECT_EQ(plain.error().message(), "package path must be package-relative");
}

}  // namespace
}  // namespace zpa
