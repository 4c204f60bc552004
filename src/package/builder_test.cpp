/*
 * Tests Build and ValidateSource on real temporary trees. The packages are decompressed and listed
 * by gzip, tar and Python's tarfile, and their raw tar headers are checked field by field. File
 * system failures are injected through FaultEnv, matched by path, so that each step of writing the
 * temporary package, its rename and the directory sync can fail in turn. The tests check that
 * failures before the rename leave any existing package as it was and no temporary file, and that
 * ValidateSource fails in Build's words.
 */
#include "package/builder.h"
#include "io/fault_env.h"
#include "package/build_steps.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "codec/sha256.h"
#include "core/stream.h"
#include "core/text.h"
#include "io/files.h"
#include "manifest/parse.h"
#include "package/format.h"
#include "package/testtree_test.h"

namespace zpa {
namespace {

using testing::TempTree;

// Standard output of a shell command.
std::string runCommand(const std::string& command) {
  std::string out;
  // A failed popen gives an empty string, and the exit status from pclose is ignored: the tests
  // compare only what the command printed.
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Squeezes each run of spaces to one, e.g. "0/0   14" to "0/0 14", so tar listings compare however
// the tool pads its columns.
std::string collapseSpaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// The source {manifest.json, bin/app, assets/icon.png} of a native app.
void nativeSource(const TempTree& t, const std::string& dir = "src") {
  t.Write(dir + "/manifest.json", testing::NativeManifest());
  // The package does not copy this mode: an executable file is stored as 0755, as the listings
  // below expect.
  t.Write(dir + "/bin/app", "#!/bin/sh\necho hi\n", 0700);
  t.Write(dir + "/assets/icon.png", "\x89PNG fake icon");
}

std::string expectedChecksums(const TempTree& t) {
  checksumsFile c{"sha256", {}};
  // The SHA-256 of each file as written under src/, which is what checksums.json must hold for
  // this source when no defaults are filled.
  for (const char* p : {"assets/icon.png", "bin/app", "manifest.json"}) {
    c.Files[p] = HexDigest(Sha256Of(t.Read(std::string("src/") + p)));
  }
  return EncodeChecksumsFile(c);
}

// Walks the raw tar stream and checks every header field as packages fix
// them; returns "typeflag name size" per header.
std::vector<std::string> rawEntries(const std::string& tar) {
  std::vector<std::string> entries;
  EXPECT_EQ(tar.size() % 512, 0u);
  size_t pos = 0;
  while (pos + 512 <= tar.size()) {
    std::string_view h(tar.data() + pos, 512);
    // An all-zero header block is the end marker; the loop stops there, and the checks after the
    // loop confirm that exactly two such blocks follow.
    if (h == std::string(512, '\0')) break;
    auto field = [&](size_t off, size_t len) { return std::string(h.substr(off, len)); };
    const char type = h[156];
    // The full name is the prefix field at offset 345, then a slash if that field is set, then the
    // name field; c_str stops each field at its first NUL.
    const std::string name =
        field(345, 155).c_str() + std::string(h[345] ? "/" : "") + field(0, 100).c_str();
    // Only regular entries ('0') have their mode checked; a pax header ('x') is walked like any
    // other entry.
    if (type == '0') {
      EXPECT_TRUE(field(100, 8) == std::string("0000644\0", 8) ||
                  field(100, 8) == std::string("0000755\0", 8))
          << name;
    }
    // Owner and group ids, mtime, link name, user and group names and device numbers are all zero
    // or empty, so nothing of the building machine enters the package.
    EXPECT_EQ(field(108, 8), std::string("0000000\0", 8)) << name;
    EXPECT_EQ(field(116, 8), std::string("0000000\0", 8)) << name;
    EXPECT_EQ(field(136, 12), std::string("00000000000\0", 12)) << name;
    EXPECT_EQ(field(157, 100), std::string(100, '\0')) << name;
    EXPECT_EQ(field(257, 8), std::string("ustar\0"
                                         "00",
                                         8))
        << name;
    EXPECT_EQ(field(265, 64), std::string(64, '\0')) << name;
    EXPECT_EQ(field(329, 16), std::string("0000000\0"
                                          "0000000\0",
                                          16))
        << name;
    // The header checksum sums all 512 bytes with its own eight bytes counted as spaces, and is
    // stored as six octal digits, a NUL and a space.
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    char chk[9];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    EXPECT_EQ(field(148, 8), std::string(chk, 6) + std::string("\0 ", 2)) << name;
    // The size field is eleven octal digits ended by a NUL at offset 135.
    EXPECT_EQ(h[135], '\0');
    const uint64_t size = std::stoull(field(124, 11), nullptr, 8);
    entries.push_back(std::string(1, type) + " " + name + " " + std::to_string(size));
    // Each entry takes its header plus its data rounded up to whole blocks: a 14-byte file moves
    // pos by 512 + 512.
    pos += 512 + (size + 511) / 512 * 512;
  }
  // After the last entry come exactly two zero blocks, with nothing trailing.
  EXPECT_EQ(pos + 1024, tar.size()) << "two zero blocks end the archive, nothing after";
  EXPECT_EQ(tar.substr(pos), std::string(1024, '\0'));
  return entries;
}

TEST(BuildTest, WritesThePackageFormat) {
  TempTree t;
  nativeSource(t);
  auto r = Build(DefaultEnv(), t.At("src"), t.At("out/deeper/notes.zpa"), false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Path, t.At("out/deeper/notes.zpa"));
  EXPECT_EQ(r->ID, "com.example.notes");
  EXPECT_EQ(r->Version, "1.2.0");
  // Three source files plus checksums.json.
  EXPECT_EQ(r->FileCount, 4);
  const std::string checksums = expectedChecksums(t);
  EXPECT_EQ(r->Bytes,
            static_cast<int64_t>(t.Read("src/manifest.json").size() + t.Read("src/bin/app").size() +
                                 t.Read("src/assets/icon.png").size() + checksums.size()));
  EXPECT_TRUE(r->FilledDefaults.empty());

  struct stat st;
  ASSERT_EQ(::stat(r->Path.c_str(), &st), 0);
  // The package keeps the 0600 mode of the temporary file it was renamed from, while the
  // directories made for it are 0755.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(t.At("out/deeper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  const std::string package = t.Read("out/deeper/notes.zpa");
  // The package begins with a fixed ten-byte gzip header, the same on every build.
  EXPECT_EQ(package.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  const std::string tar = runCommand("gzip -dc " + r->Path);
  // Source entries come sorted by path, with checksums.json last; sizes are raw lengths, e.g. 14
  // for "\x89PNG fake icon" and 18 for the two-line script.
  EXPECT_EQ(rawEntries(tar),
            (std::vector<std::string>{
                "0 assets/icon.png 14", "0 bin/app 18",
                "0 manifest.json " + std::to_string(t.Read("src/manifest.json").size()),
                "0 checksums.json " + std::to_string(checksums.size())}));

  // TZ=UTC makes the zero mtime list as 1970-01-01 00:00 wherever the test runs.
  EXPECT_EQ(
      collapseSpaces(runCommand("TZ=UTC tar -tvzf " + r->Path)),
      collapseSpaces("-rw-r--r-- 0/0 14 1970-01-01 00:00 assets/icon.png\n"
                     "-rwxr-xr-x 0/0 18 1970-01-01 00:00 bin/app\n"
                     "-rw-r--r-- 0/0 " +
                     std::to_string(t.Read("src/manifest.json").size()) +
                     " 1970-01-01 00:00 manifest.json\n"
                     "-rw-r--r-- 0/0 " +
                     std::to_string(checksums.size()) + " 1970-01-01 00:00 checksums.json\n"));

  // Python's tarfile reads the same archive: modes, zero times and ids, empty user and group
  // names, and checksums.json with the expected content.
  const std::string script =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
      "    for m in t.getmembers():\n"
      "        print(m.name, oct(m.mode), m.mtime, m.type.decode(), m.uid, m.gid, repr(m.uname), repr(m.gname))\n"
      "    sys.stdout.write(t.extractfile('checksums.json').read().decode())\n";
  t.Write("list.py", script);
  EXPECT_EQ(runCommand("python3 " + t.At("list.py") + " " + r->Path),
            "assets/icon.png 0o644 0 0 0 0 '' ''\n"
            "bin/app 0o755 0 0 0 0 '' ''\n"
            "manifest.json 0o644 0 0 0 0 '' ''\n"
            "checksums.json 0o644 0 0 0 0 '' ''\n" +
                checksums);
}

TEST(BuildTest, LongAndNonASCIINamesReadBack) {
  TempTree t;
  nativeSource(t);
  // 5 + 60 + 1 + 54 = 120 bytes, longer than the 100-byte name field, so the path must be split
  // between the prefix and name fields.
  const std::string longPath = "docs/" + std::string(60, 'd') + "/" + std::string(54, 'f');
  ASSERT_EQ(longPath.size(), 120u);
  t.Write("src/" + longPath, "long");
  t.Write("src/docs/说明.txt", "text");
  auto r = Build(DefaultEnv(), t.At("src"), t.At("notes.zpa"), false);
  ASSERT_TRUE(r) << r.error().message();

  auto entries = rawEntries(runCommand("gzip -dc " + r->Path));
  // Seven headers: five source files and checksums.json, plus a pax header before the non-ASCII
  // name only; the long ASCII path fits the prefix and name fields without one.
  ASSERT_EQ(entries.size(), 7u);  // one pax header for the non-ASCII name
  EXPECT_EQ(entries[2], "0 " + longPath + " 4");
  EXPECT_EQ(entries[3][0], 'x');
  // The entry after the pax header is the regular file whose name that header carries.
  EXPECT_EQ(entries[4].substr(0, 2), "0 ");

  t.Write("names.py",
          "import sys, tarfile\n"
          "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
          "    print('\\n'.join(t.getnames()))\n");
  EXPECT_EQ(
      runCommand("python3 " + t.At("names.py") + " " + r->Path),
      "assets/icon.png\nbin/app\n" + longPath + "\ndocs/说明.txt\nmanifest.json\nchecksums.json\n");
}

TEST(BuildTest, SameSourceGivesSameBytes) {
  TempTree t;
  nativeSource(t);
  // 300000 bytes span more than one 128 KiB copy buffer.
  t.Write("src/assets/big.bin", std::string(300000, 'z'));
  auto a = Build(DefaultEnv(), t.At("src"), t.At("a.zpa"), false);
  ASSERT_TRUE(a) << a.error().message();
  ::utime(t.At("src/bin/app").c_str(), nullptr);  // times are not recorded
  auto b = Build(DefaultEnv(), t.At("src"), t.At("b.zpa"), false);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(t.Read("a.zpa"), t.Read("b.zpa"));
}

TEST(BuildTest, FillsStoreDefaultsIntoTheManifest) {
  TempTree t;
  t.Write("src/manifest.json", testing::DockerManifest());
  t.Write("src/compose.yml", "services:\n  web:\n    image: example/web\n");
  t.Write("src/assets/icon.png", "icon");
  auto r = Build(DefaultEnv(), t.At("src"), t.At("web.zpa"), false);
  ASSERT_TRUE(r) << r.error().message();
  // The store fields that were filled, reported in the order they were filled.
  EXPECT_EQ(r->FilledDefaults,
            (std::vector<std::string>{"store", "category", "author", "developer", "introduction"}));

  auto parsed = ParseManifest(t.Read("src/manifest.json"));
  ASSERT_TRUE(parsed);
  // The packaged manifest.json is the filled manifest re-encoded with a trailing newline, not the
  // source file's bytes.
  const std::string encoded = EncodeManifest(ApplyStoreDefaults(*parsed).AppManifest) + "\n";
  t.Write("get.py",
          "import sys, tarfile\n"
          "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
          "    sys.stdout.write(t.extractfile('manifest.json').read().decode())\n");
  EXPECT_EQ(runCommand("python3 " + t.At("get.py") + " " + r->Path), encoded);

  checksumsFile c{"sha256",
                  {{"assets/icon.png", HexDigest(Sha256Of("icon"))},
                   {"compose.yml", HexDigest(Sha256Of(t.Read("src/compose.yml")))},
                   {"manifest.json", HexDigest(Sha256Of(encoded))}}};
  // 4 is the length of "icon"; the checksum of manifest.json is taken over the re-encoded text.
  EXPECT_EQ(r->Bytes, static_cast<int64_t>(4 + t.Read("src/compose.yml").size() + encoded.size() +
                                           EncodeChecksumsFile(c).size()));

  // The same checks without writing; the manifest comes back as loaded.
  auto v = ValidateSource(DefaultEnv(), " " + t.At("src") + "\n");
  ASSERT_TRUE(v) << v.error().message();
  // ValidateSource does not count checksums.json, so it reports one file fewer than Build.
  EXPECT_EQ(v->FileCount, r->FileCount - 1);
  // Store stays unset: ValidateSource returns the manifest as loaded, before defaults are filled.
  EXPECT_FALSE(v->AppManifest.Store);
  EXPECT_EQ(v->AppManifest.ID, "com.example.web");
  EXPECT_EQ(ValidateSource(DefaultEnv(), " \t").error().message(), "path is required");
}

TEST(BuildTest, RefusesBadSourcesAndOutputs) {
  TempTree t;
  nativeSource(t);
  t.Write("web/manifest.json", testing::DockerManifest());
  t.Write("web/assets/icon.png", "icon");
  t.Write("web/compose.yml", "services:\n  web:\n    privileged: true\n");
  t.Write("existing.zpa", "old");
  // A manifest that would never finish reading: a FIFO without a writer, a
  // link to an endless device.
  t.Mkdir("fifo");
  // Reading this FIFO would block for ever, so Build must refuse it from its stat before opening
  // it.
  ASSERT_EQ(::mkfifo(t.At("fifo/manifest.json").c_str(), 0644), 0);
  // stat follows the link to a character device, and lstat then sees the link itself, so the
  // message names a link.
  t.Symlink("/dev/zero", "zero/manifest.json");
  const struct {
    std::string source, output;
    std::string message;
  } cases[] = {
      {t.At("src/manifest.json"), t.At("x.zpa"), "source must be a directory"},
      {t.At("web"), t.At("x.zpa"), "Docker Compose service web requests privileged mode"},
      {t.At("src"), t.At("src/out.zpa"), "output package must be outside the source directory"},
      {t.At("src"), t.At("src"), "output package must be outside the source directory"},
      {t.At("src/"), t.At("src/../src/bin/x.zpa"),
       "output package must be outside the source directory"},
      {t.At("src"), t.At("existing.zpa"), "output already exists: " + t.At("existing.zpa")},
      {t.At("fifo"), t.At("x.zpa"), "unsupported special file: manifest.json"},
      {t.At("zero"), t.At("x.zpa"), "symbolic links are not allowed: manifest.json"},
  };
  for (const auto& c : cases) {
    auto r = Build(DefaultEnv(), c.source, c.output, false);
    ASSERT_FALSE(r) << c.source << " -> " << c.output;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(ValidateSource(DefaultEnv(), t.At("web")).error().message(),
            "Docker Compose service web requests privileged mode");
  EXPECT_EQ(ValidateSource(DefaultEnv(), t.At("fifo")).error().message(),
            "unsupported special file: manifest.json");
  // A missing source fails at the stat of the root with the system's not-found error.
  EXPECT_TRUE(Build(DefaultEnv(), t.At("missing"), t.At("x.zpa"), false).error().IsNotFound());
  // No failed case wrote anything: the old file is untouched and neither output exists.
  EXPECT_EQ(t.Read("existing.zpa"), "old");
  EXPECT_FALSE(t.Exists("x.zpa"));
  EXPECT_FALSE(t.Exists("src/out.zpa"));
}

TEST(BuildTest, DefaultOutputIsInTheWorkingDirectory) {
  TempTree t;
  nativeSource(t);
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);

  ASSERT_EQ(::chdir(t.At("src").c_str()), 0);
  // A blank source is the working directory src, and a blank output defaults to <id>-<version>.zpa
  // there, inside the source.
  auto inside = Build(DefaultEnv(), "", " ", false);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  auto outside = Build(DefaultEnv(), " src ", "", false);
  // The working directory is restored before any ASSERT can end the test early.
  ASSERT_EQ(::chdir(saved), 0);

  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(), "output package must be outside the source directory");
  ASSERT_TRUE(outside) << outside.error().message();
  EXPECT_EQ(outside->Path, t.At("com.example.notes-1.2.0.zpa"));
}

TEST(BuildTest, ForceReplacesOnlyWithACompletePackage) {
  TempTree t;
  nativeSource(t);
  ASSERT_TRUE(Build(DefaultEnv(), t.At("src"), t.At("out/notes.zpa"), false));
  const std::string old = t.Read("out/notes.zpa");

  // A build that fails while writing (the disk "fills up") leaves the old
  // package intact and no temporary file.
  std::mt19937 rng(7);
  // A megabyte of seeded random bytes does not compress, so the package takes many writes and its
  // last one comes after earlier ones have reached the file.
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  t.Write("src/assets/noise.bin", noise);
  // The disk fills at the last write of the package, its earlier ones made.
  FaultEnv counting;
  // Only writes to paths containing /.zpa-build-, the temporary package, are counted; this first
  // build measures how many there are.
  const FaultEnv::Fault& writes = counting.Count(FaultKind::Write, "/.zpa-build-");
  ASSERT_TRUE(Build(counting, t.At("src"), t.At("count/notes.zpa"), false));
  ASSERT_GE(writes.Calls(), 2);
  FaultEnv full;
  // The second build fails the last of those writes with ENOSPC, with force set over the existing
  // package.
  full.Fail(FaultKind::Write, writes.Calls(), ENOSPC, "/.zpa-build-");
  auto failed = Build(full, t.At("src"), t.At("out/notes.zpa"), true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().SysErrno(), ENOSPC);
  EXPECT_EQ(t.Read("out/notes.zpa"), old);
  // Only the old package remains: the temporary file was removed.
  EXPECT_EQ(runCommand("ls -A " + t.At("out")), "notes.zpa\n");

  auto r = Build(DefaultEnv(), t.At("src"), t.At("out/notes.zpa"), true);
  ASSERT_TRUE(r) << r.error().message();
  // The three files of nativeSource, noise.bin and checksums.json.
  EXPECT_EQ(r->FileCount, 5);
  EXPECT_NE(t.Read("out/notes.zpa"), old);
  EXPECT_EQ(runCommand("ls -A " + t.At("out")), "notes.zpa\n");
}

// Each step of writing the temporary package can fail; every failure is
// returned in the system's words, removes the temporary file and leaves the
// old package as it was.
TEST(BuildTest, FailedTemporaryWriteLeavesTheOldPackage) {
  TempTree t;
  nativeSource(t);
  ASSERT_TRUE(Build(DefaultEnv(), t.At("src"), t.At("out/notes.zpa"), false));
  const std::string old = t.Read("out/notes.zpa");
  t.Write("src/assets/more.txt", "a second version");
  const struct {
    FaultKind kind;
    const char* words;
  } cases[] = {
      {FaultKind::Create, "open "}, {FaultKind::Write, "write "},   {FaultKind::Sync, "sync "},
      {FaultKind::Close, "close "}, {FaultKind::Rename, "rename "},
  };
  for (const auto& c : cases) {
    FaultEnv fault;
    // The path filter limits the fault to the temporary package, so source reads are unaffected;
    // each case fails the first call of its kind.
    fault.Fail(c.kind, 1, EIO, "/.zpa-build-");
    auto r = Build(fault, t.At("src"), t.At("out/notes.zpa"), true);
    ASSERT_FALSE(r) << c.words;
    // The temporary file lives beside the output under the .zpa-build- prefix, and the error names
    // it after the system call's word.
    EXPECT_TRUE(HasPrefix(r.error().message(), c.words + t.At("out/.zpa-build-")))
        << r.error().message();
    EXPECT_EQ(r.error().SysErrno(), EIO);
    EXPECT_EQ(t.Read("out/notes.zpa"), old) << c.words;
    EXPECT_EQ(runCommand("ls -A " + t.At("out")), "notes.zpa\n") << c.words;
  }
}

// The rename into place is made durable by a sync of the output directory.
TEST(BuildTest, SyncsTheOutputDirectoryAfterTheRename) {
  TempTree t;
  nativeSource(t);
  t.Mkdir("out");
  // The first sync below out/ is the temporary file's, the second the directory's.
  FaultEnv fault;
  // The fault matches paths under out: the first sync there is the temporary file's, the second
  // the directory's after the rename.
  fault.Fail(FaultKind::Sync, 2, EIO, t.At("out"));
  auto r = Build(fault, t.At("src"), t.At("out/notes.zpa"), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sync " + t.At("out") + ": input/output error");
  // The rename was already made, so the package stands in out/ although Build reported the failed
  // sync.
  EXPECT_EQ(runCommand("ls -A " + t.At("out")), "notes.zpa\n");
}

TEST(BuildTest, ForceReplacesAnEmptyDirectoryOnly) {
  TempTree t;
  nativeSource(t);
  t.Mkdir("empty.zpa");
  t.Write("full.zpa/keep", "x");
  // With force an empty directory at the output is removed and the package renamed into its place.
  auto empty = Build(DefaultEnv(), t.At("src"), t.At("empty.zpa"), true);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(S_ISREG(Stat(DefaultEnv(), t.At("empty.zpa"))->st_mode));
  auto full = Build(DefaultEnv(), t.At("src"), t.At("full.zpa"), true);
  ASSERT_FALSE(full);
  // A non-empty directory stays; renaming the temporary file over it fails with EISDIR.
  EXPECT_TRUE(HasPrefix(full.error().message(), "rename " + t.At(".zpa-build-")));
  EXPECT_EQ(full.error().SysErrno(), EISDIR) << full.error().message();
  EXPECT_EQ(t.Read("full.zpa/keep"), "x");
  // The failed build removed its temporary file, and nothing else was added beside the outputs.
  EXPECT_EQ(runCommand("ls -A " + t.path()), "empty.zpa\nfull.zpa\nsrc\n");
}

// With --force only a regular file or an empty directory is replaced: a link
// (to a file, to a directory, to nothing), a device, a FIFO or a socket at
// the output path is refused before anything is written, and stays as it
// was. Without --force, whatever exists is refused as before, and a link to
// nothing, which the rename would replace, is refused as it is with --force.
TEST(BuildTest, OutputThatIsNotARegularFileIsRefused) {
  TempTree t;
  nativeSource(t);
  t.Write("target.txt", "keep");
  t.Mkdir("target.dir");
  const struct {
    const char* name;
    std::function<bool(const std::string& path)> make;
  } kinds[] = {
      {"link-to-file",
       [&](const std::string& p) { return ::symlink(t.At("target.txt").c_str(), p.c_str()) == 0; }},
      {"link-to-dir",
       [&](const std::string& p) { return ::symlink(t.At("target.dir").c_str(), p.c_str()) == 0; }},
      {"link-to-nothing",
       [&](const std::string& p) { return ::symlink(t.At("none").c_str(), p.c_str()) == 0; }},
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"device",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"socket",
       [](const std::string& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // A Unix socket path must fit sun_path with room for its NUL; a longer temporary path
         // makes this kind be skipped.
         if (fd < 0 || p.size() >= sizeof addr.sun_path) return false;
         p.copy(addr.sun_path, p.size());
         // bind creates the socket file at p; closing the descriptor leaves that file in place.
         bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
         ::close(fd);
         return made;
       }},
  };
  for (const auto& kind : kinds) {
    const std::string output = t.At(std::string("out/") + kind.name);
    // out is removed after each kind, so each kind starts from an empty directory.
    t.Mkdir("out");
    if (!kind.make(output)) {
      // Making a device needs a privilege containers often lack.
      std::cerr << "cannot make " << kind.name << " here (" << std::strerror(errno)
                << "), skipped\n";
      continue;
    }
    struct stat before = *Lstat(DefaultEnv(), output);
    // stat follows links, so a link to nothing counts as not existing here and is refused by its
    // kind even without force.
    const bool exists = Stat(DefaultEnv(), output).has_value();
    for (bool force : {true, false}) {
      auto r = Build(DefaultEnv(), t.At("src"), output, force);
      ASSERT_FALSE(r) << kind.name << " force=" << force;
      // With force, or when stat found nothing, the kind check refuses; otherwise the existence
      // check fails first.
      EXPECT_EQ(r.error().message(),
                (force || !exists ? "output is not a regular file: " : "output already exists: ") +
                    output)
          << kind.name;
      struct stat after = *Lstat(DefaultEnv(), output);
      // The same mode and inode show that whatever stood at the output was neither replaced nor
      // touched.
      EXPECT_EQ(after.st_mode, before.st_mode) << kind.name;
      EXPECT_EQ(after.st_ino, before.st_ino) << kind.name;
      EXPECT_EQ(runCommand("ls -A " + t.At("out")), std::string(kind.name) + "\n") << kind.name;
    }
    EXPECT_EQ(t.Read("target.txt"), "keep");
    // Nothing was written through the links to their targets.
    EXPECT_EQ(runCommand("ls -A " + t.At("target.dir")), "");
    ASSERT_EQ(runCommand("rm -r " + t.At("out") + " && echo ok"), "ok\n");
  }
}

// A file the build cannot open fails validate too, with the very line the
// build gives, naming the first such file in the package's order: whatever
// the reason the system refuses it (here made to refuse, as root reads any
// file whatever its mode).
TEST(BuildTest, ValidateOpensEveryFileAsBuildDoes) {
  TempTree t;
  nativeSource(t);
  t.Write("src/assets/zz.txt", "last");
  ASSERT_TRUE(ValidateSource(DefaultEnv(), t.At("src")));
  // The names are in package order with zz.txt last, so refusing each in turn checks that validate
  // opens every file and not only the first.
  for (const char* name : {"assets/icon.png", "bin/app", "assets/zz.txt"}) {
    for (auto [error, words] :
         {std::pair{EACCES, "permission denied"}, std::pair{EIO, "input/output error"}}) {
      std::string validated, built;
      {
        FaultEnv fault;
        // The first open of that one path fails with the given errno; Fired confirms that the
        // injection was reached.
        FaultEnv::Fault& refuse =
            fault.Fail(FaultKind::Open, 1, error, t.At(std::string("src/") + name));
        auto v = ValidateSource(fault, t.At("src"));
        ASSERT_FALSE(v) << name;
        validated = v.error().message();
        EXPECT_TRUE(refuse.Fired()) << name;
      }
      {
        FaultEnv fault;
        fault.Fail(FaultKind::Open, 1, error, t.At(std::string("src/") + name));
        auto b = Build(fault, t.At("src"), t.At("out.zpa"), false);
        ASSERT_FALSE(b) << name;
        built = b.error().message();
      }
      // Validate and Build give the same line: the path in the package, the open call, the
      // absolute path and the system's words.
      EXPECT_EQ(validated, built) << name;
      EXPECT_EQ(validated, "hash " + std::string(name) + ": open " +
                               t.At(std::string("src/") + name) + ": " + words)
          << name;
    }
  }
  // Without the injector, only when not root: a file without read permission.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(t.At("src/bin/app").c_str(), 0), 0);
    auto v = ValidateSource(DefaultEnv(), t.At("src"));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(),
              "hash bin/app: open " + t.At("src/bin/app") + ": permission denied");
    ::chmod(t.At("src/bin/app").c_str(), 0700);
  }
}

// A source file that grows or shrinks while it is copied into the package
// fails the build with its name; nothing is left behind.
TEST(BuildTest, FileChangedWhilePackagedIsNamed) {
  for (bool grow : {true, false}) {
    TempTree t;
    nativeSource(t);
    // 300 KiB spans three reads of the 128 KiB buffer.
    t.Write("src/data.bin", std::string(300 * 1024, 'd'));
    bool changed = false;
    auto change = [&](int64_t done, int64_t) {
      // The change comes once, after the first full buffer of data.bin: by then 14 + 18 + 131072
      // bytes have been read, which passes 128 KiB.
      if (changed || done < 128 * 1024) return;
      changed = true;
      if (grow) {
        // If the file grows, a read returns more than is left: after 131072 of 307200 bytes, the
        // next read gets 131072 and the one after asks for 45057 and gets them all, one more than
        // is left.
        t.Write("src/data.bin", std::string(400 * 1024, 'e'));
      } else {
        // Cut to 1000 bytes, the file ends at once after the 131072 already read, short of its
        // 307200.
        ASSERT_EQ(::truncate(t.At("src/data.bin").c_str(), 1000), 0);
      }
    };
    auto r = Build(DefaultEnv(), t.At("src"), t.At("out/notes.zpa"), false, change);
    ASSERT_TRUE(changed);
    ASSERT_FALSE(r) << (grow ? "grown" : "shrunk");
    EXPECT_EQ(r.error().message(), "file changed while it was being packaged: data.bin");
    // out exists, since the output's directory is made before writing, but the temporary package
    // is gone.
    EXPECT_EQ(runCommand("ls -A " + t.At("out")), "");
  }
}

// A source whose package would hold a manifest.json or a checksums.json over
// 8 MiB fails build and validate alike, before anything is written; at
// exactly 8 MiB the manifest passes.
TEST(BuildTest, RefusesMetadataReadersWouldRefuse) {
  TempTree t;
  nativeSource(t);
  std::string manifest = testing::NativeManifest();
  const size_t limit = static_cast<size_t>(maxPackageMetadataSize);
  // Blank padding inside the JSON, before its last two characters, brings the manifest to exactly
  // the limit.
  manifest.insert(manifest.size() - 2, std::string(limit - manifest.size(), ' '));
  ASSERT_EQ(manifest.size(), limit);
  t.Write("src/manifest.json", manifest);
  // Exactly the limit passes; the byte added next goes over it.
  ASSERT_TRUE(ValidateSource(DefaultEnv(), t.At("src")));
  t.Write("src/manifest.json", manifest + " ");
  // Many files with long paths: 20,000 paths of about 360 bytes.
  nativeSource(t, "many");
  // Each package path is 220 + 1 + 120 + 1 bytes plus file-N, so about 20,000 entries with
  // 64-digit digests take checksums.json past the limit while manifest.json stays small.
  const std::string dir = "many/" + std::string(220, 'd') + "/" + std::string(120, 'e') + "/";
  t.Mkdir(dir);
  for (int i = 0; i < 19990; ++i) {
    const std::string name = t.At(dir + "file-" + std::to_string(i));
    ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644));
  }
  for (const char* source : {"src", "many"}) {
    auto built = Build(DefaultEnv(), t.At(source), t.At("out/x.zpa"), false);
    ASSERT_FALSE(built) << source;
    EXPECT_EQ(built.error().message(), "package metadata is too large") << source;
    auto checked = ValidateSource(DefaultEnv(), t.At(source));
    ASSERT_FALSE(checked) << source;
    EXPECT_EQ(checked.error().message(), "package metadata is too large") << source;
  }
  // The metadata check comes before the output's directory is made, so out never appears.
  EXPECT_FALSE(t.Exists("out"));
}

// pathInside compares cleaned paths against the base plus a slash: /srcx is outside /src, while
// ..x is a name and not a parent step, so /src/..x/out.zpa is inside; / contains every path.
TEST(BuildTest, PathInside) {
  const struct {
    const char* base;
    const char* target;
    bool inside;
  } cases[] = {
      {"/src", "/src", true},
      {"/src", "/src/out.zpa", true},
      {"/src", "/src/..x/out.zpa", true},
      {"/src", "/out.zpa", false},
      {"/src", "/srcx/out.zpa", false},
      {"/", "/out.zpa", true},
      {"/a/src/", "/a/src/b/../c", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathInside(c.base, c.target).value(), c.inside) << c.base << " " << c.target;
  }
}

}  // namespace
}  // namespace zpa
