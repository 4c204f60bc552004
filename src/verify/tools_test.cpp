// Packages from our own builder and from general tar tools verify; a changed
// byte in any file of a built package is caught by its digest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "manifest/paths.h"
#include "package/builder.h"
#include "verify/craft_test.h"
#include "verify/verify.h"

namespace zpa {
namespace {

// Every file carries the marker "zz" where one byte may change without
// making the file invalid.
const std::map<std::string, std::string> kSource = {
    {"manifest.json", R"({
  "schema": 1,
  "id": "com.example.tools",
  "version": "1.0.0",
  "name": "Tools",
  "description": "zz demo",
  "icon": "assets/icon.png",
  "runtime": "native",
  "web": {"listen": "port", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"},
  "wizard": {
    "install": "wizard/install.json",
    "config": "wizard/config.json",
    "bindings": {"preferredPort": "${field.web_port}"}
  }
}
)"},
    {"assets/icon.png", "\x89PNG zz icon"},
    {"bin/app", "#!/bin/sh\necho zz\n"},
    {"docs/说明文档.txt", "zz notes"},
    {"wizard/install.json", R"({"steps": [{"stepTitle": "zz", "items": [
  {"type": "number", "field": "web_port", "label": "Port", "initValue": 8080, "min": 1024, "max": 65535}]}]})"},
    {"wizard/config.json", R"({"steps": [{"stepTitle": "zz", "items": [
  {"type": "text", "field": "title", "label": "Title"}]}]})"},
};

// Writes the source files, and the right checksums.json when asked.
void writeSource(const craft::TempDir& dir, const std::string& root, bool withChecksums) {
  // The same names and contents go into `entries`, so ChecksumsFor lists exactly what is written
  // to disk.
  std::vector<craft::Entry> entries;
  for (const auto& [name, content] : kSource) {
    dir.Write(root + "/" + name, content);
    entries.push_back({.name = name, .content = content});
  }
  // BuiltPackage passes false, yet expects one more file than kSource from Build. The tar tools
  // copy the directory as it is, so they need checksums.json written here.
  if (withChecksums) dir.Write(root + "/checksums.json", craft::ChecksumsFor(entries));
}

// With directories, only top-level names are given, so tar recurses and writes a directory entry
// for each. Without them, every file is named on its own, single-quoted for the shell, and the
// list starts with a space.
std::string fileList(bool withDirectories) {
  std::string names = withDirectories ? "bin assets docs wizard manifest.json" : "";
  if (!withDirectories) {
    for (const auto& [name, content] : kSource) names += " '" + name + "'";
  }
  return names + " checksums.json";
}

// `command -v` exits 0 only when the name resolves, and std::system returns that status.
bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(BuiltPackage, VerifiesAndCatchesAnyChangedByte) {
  craft::TempDir dir;
  writeSource(dir, "src", false);
  auto built = Build(DefaultEnv(), dir.At("src"), dir.At("out.zpa"), false);
  ASSERT_TRUE(built) << built.error().message();
  auto pkg = VerifyFile(DefaultEnv(), built->Path);
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->FileCount, built->FileCount);
  // One more than kSource: the checksums.json in the package.
  EXPECT_EQ(pkg->FileCount, static_cast<int64_t>(kSource.size()) + 1);

  // Walk the tar stream of the package and change one byte of each file.
  const std::string tar = craft::Gunzip(dir.Read("out.zpa"));
  ASSERT_FALSE(tar.empty());
  std::optional<std::string> paxName;
  int changed = 0;
  // These are the ustar header offsets: name at 0 (100 bytes), size at 124 (12 octal digits), type
  // flag at 156, and name prefix at 345 (155 bytes). A zero byte where a name would start marks
  // the end blocks.
  for (size_t at = 0; at + 512 <= tar.size() && tar[at] != '\0';) {
    std::string name = tar.substr(at, 100).c_str();
    std::string prefix = tar.substr(at + 345, 155).c_str();
    if (!prefix.empty()) name = prefix + "/" + name;
    char type = tar[at + 156];
    size_t size = std::strtoull(tar.substr(at + 124, 12).c_str(), nullptr, 8);
    size_t content = at + 512;
    // Content is padded to whole 512-byte blocks. For example, a size of 13 gives (13+511)/512*512
    // = 512, so the next header sits 512 bytes past the content.
    at = content + (size + 511) / 512 * 512;
    // A pax 'x' header carries records such as "NN path=docs/...\n". Its path replaces the name of
    // the entry that follows, which is how long or non-ASCII names like the docs file appear.
    // Adding 6 skips " path=".
    if (type == 'x') {
      std::string records = tar.substr(content, size);
      size_t path = records.find(" path=") + 6;
      paxName = records.substr(path, records.find('\n', path) - path);
      continue;
    }
    if (paxName) name = *paxName;
    // A pax name applies to the next entry only.
    paxName.reset();
    // checksums.json has no marker. Every other entry is counted, so `changed` must equal
    // kSource.size().
    if (name == "checksums.json") continue;
    size_t marker = tar.find("zz", content);
    // The search starts at this entry's content, so a match beyond it would be another file's
    // marker.
    ASSERT_LT(marker, content + size) << name;
    std::string damaged = tar;
    // Changing 'z' to 'y' keeps each file well-formed, so the digest check is the only thing that
    // can fail.
    damaged[marker] = 'y';
    auto result = VerifyFile(DefaultEnv(), dir.Write("damaged.zpa", craft::Gzip(damaged)));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), "checksum mismatch for " + name);
    ++changed;
  }
  EXPECT_EQ(changed, static_cast<int>(kSource.size()));
}

TEST(ToolPackage, GnuTarPax) {
  if (!haveTool("tar")) GTEST_SKIP() << "no tar";
  craft::TempDir dir;
  writeSource(dir, "src", true);
  // "%s" is replaced on each run by the output name.
  const std::string command =
      "tar --format=pax -czf " + dir.At("%s.zpa") + " -C " + dir.At("src") + " ";
  auto run = [&](const std::string& out, bool withDirectories) {
    std::string line = command;
    line.replace(line.find("%s"), 2, out);
    return std::system((line + fileList(withDirectories) + " 2>/dev/null").c_str());
  };
  // Files only and no directory entries: the package verifies, and both wizard forms are parsed.
  ASSERT_EQ(run("plain", false), 0);
  auto pkg = VerifyFile(DefaultEnv(), dir.At("plain.zpa"));
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->FileCount, static_cast<int64_t>(kSource.size()) + 1);
  EXPECT_TRUE(pkg->InstallWizard && pkg->ConfigWizard);

  // A general tar tool writes directory names with a slash.
  ASSERT_EQ(run("dirs", true), 0);
  pkg = VerifyFile(DefaultEnv(), dir.At("dirs.zpa"));
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().message(), CleanPackagePath("bin/").error().message());
}

TEST(ToolPackage, PythonTarfile) {
  if (!haveTool("python3")) GTEST_SKIP() << "no python3";
  craft::TempDir dir;
  writeSource(dir, "src", true);
  // With recursive=False, each name is added as a single entry, so no directory entries are
  // written.
  dir.Write("pack.py",
            "import sys, tarfile\n"
            "root, out = sys.argv[1], sys.argv[2]\n"
            "with tarfile.open(out, 'w:gz') as archive:\n"
            "    for name in sys.argv[3:]:\n"
            "        archive.add(root + '/' + name, arcname=name, recursive=False)\n");
  // fileList(false) begins with a space, which separates it from the output path.
  std::string line = "python3 " + dir.At("pack.py") + " " + dir.At("src") + " " + dir.At("py.zpa") +
                     fileList(false);
  ASSERT_EQ(std::system(line.c_str()), 0);
  auto pkg = VerifyFile(DefaultEnv(), dir.At("py.zpa"));
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->FileCount, static_cast<int64_t>(kSource.size()) + 1);
}

}  // namespace
}  // namespace zpa
