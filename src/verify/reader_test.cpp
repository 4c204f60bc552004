/*
 * Tests readPackageFiles and LoadManifestFromPackage against gzip-compressed tar archives built in
 * memory and written to a temporary directory. Success cases compare the whole result map, so an
 * extra or missing name fails the test. Failure cases compare exact error messages. Where a
 * message comes from CleanPackagePath or ParseManifest, the expected text is taken from calling
 * that function, so it follows that function's wording.
 */
#include "verify/reader.h"

#include <gtest/gtest.h>

#include "manifest/parse.h"
#include "manifest/paths.h"
#include "verify/craft_test.h"

namespace zpa {
namespace {

using craft::Entry;

const char kManifest[] =
    R"({"schema": 1, "id": "com.example.read", "version": "0.1.0", "name": "Read",
  "description": "d", "runtime": "native", "web": {"listen": "socket", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"}})";

// Builds the tar stream first and then gzips it, which is the layering readPackageFiles expects.
std::string archive(const std::vector<Entry>& entries) { return craft::Gzip(craft::Tar(entries)); }

TEST(ReadPackageFiles, ReadsWantedFilesInOnePass) {
  craft::TempDir dir;
  std::string path =
      dir.Write("p.zpa", archive({{.name = "assets", .type = '5'},
                                  {.name = "assets/icon.png", .content = "icon"},
                                  {.name = "bin/app", .content = "app"},
                                  {.name = "link", .type = '2', .linkname = "bin/app"},
                                  {.name = "manifest.json", .content = "first"},
                                  {.name = "manifest.json", .content = "second"}}));
  // The icon's limit of 4 equals its size, and it passes because only a size strictly over the
  // limit fails. "absent" names no entry, so it is simply left out of the result. The symlink
  // "link" is not a directory entry, so it is read as empty content. The duplicate manifest.json
  // ends up as "second", because a later entry overwrites an earlier one. bin/app is in the
  // archive but not wanted, so it never appears.
  auto files = readPackageFiles(
      DefaultEnv(), path,
      {{"assets/icon.png", 4}, {"manifest.json", 100}, {"absent", 10}, {"link", 10}});
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(*files, (PackageContents{
                        {"assets/icon.png", "icon"}, {"link", ""}, {"manifest.json", "second"}}));

  // Nothing wanted: the file is not even opened.
  files = readPackageFiles(DefaultEnv(), dir.At("does-not-exist.zpa"), {});
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_TRUE(files->empty());
}

TEST(ReadPackageFiles, Failures) {
  craft::TempDir dir;
  struct Case {
    const char* label;
    std::string bytes;
    std::string want;
  };
  // The directory case fails even though "assets/" is never wanted, so the name is rejected while
  // the archive is walked, before the wanted filter. In the cut-short case, 30 bytes of the gzip
  // stream hold the gzip header but end mid-stream, so opening succeeds and the error comes while
  // reading the tar stream.
  const Case cases[] = {
      {"over the limit", archive({{.name = "manifest.json", .content = std::string(11, 'x')}}),
       "manifest.json is larger than 10 bytes"},
      {"directory with a slash, even when unwanted",
       archive({{.name = "assets/", .type = '5'}, {.name = "manifest.json", .content = "{}"}}),
       CleanPackagePath("assets/").error().message()},
      {"not gzip", craft::Tar({{.name = "manifest.json", .content = "{}"}}),
       "open gzip stream: gzip: invalid header"},
      {"cut short",
       archive({{.name = "manifest.json", .content = std::string(5000, 'x')}}).substr(0, 30),
       "read tar: gzip: unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto files =
        readPackageFiles(DefaultEnv(), dir.Write("p.zpa", c.bytes), {{"manifest.json", 10}});
    ASSERT_FALSE(files) << c.label;
    EXPECT_EQ(files.error().message(), c.want) << c.label;
  }
  // A path that does not exist fails as not-found, unlike the empty-wanted case above, which never
  // opens the file.
  auto missing = readPackageFiles(DefaultEnv(), dir.At("nothing.zpa"), {{"manifest.json", 10}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
}

TEST(LoadManifestFromPackage, ParsesOrSaysWhatIsWrong) {
  craft::TempDir dir;
  auto m = LoadManifestFromPackage(
      DefaultEnv(),
      dir.Write("ok.zpa", archive({{.name = "manifest.json", .content = kManifest}})));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->ID, "com.example.read");

  struct Case {
    const char* label;
    std::vector<Entry> entries;
    std::string want;
  };
  // 8388609 is one byte over 8388608 (8 MiB), the limit LoadManifestFromPackage gives
  // manifest.json.
  const Case cases[] = {
      {"no manifest", {{.name = "bin/app", .content = "x"}}, "manifest.json is missing"},
      {"empty manifest",
       {{.name = "manifest.json", .content = ""}},
       ParseManifest("").error().message()},
      {"invalid manifest",
       {{.name = "manifest.json", .content = "[]"}},
       ParseManifest("[]").error().message()},
      {"manifest over 8 MiB",
       {{.name = "manifest.json", .content = std::string(8388609, ' ')}},
       "manifest.json is larger than 8388608 bytes"},
  };
  for (const Case& c : cases) {
    auto got = LoadManifestFromPackage(DefaultEnv(), dir.Write("p.zpa", archive(c.entries)));
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().message(), c.want) << c.label;
  }
}

}  // namespace
}  // namespace zpa
