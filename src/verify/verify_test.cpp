/*
 * Tests VerifyFile end to end by building package files in memory, writing them to a temporary
 * directory and verifying them. Package holds the entries of a package in the making and turns
 * them into tar bytes, with a checksums.json entry appended last, gzipped unless told otherwise.
 * Each test starts from basicPackage or wizardPackage, changes entries, names, header fields or
 * the checksum list, then checks either the summary that comes back or the exact error text. Many
 * expected messages are produced by calling CleanPackagePath, ParseManifest, DecodeChecksumsFile
 * or ValidateWizardManifest directly, so these cases follow those functions' wording.
 */
#include "verify/verify.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "io/files.h"
#include "manifest/parse.h"
#include "manifest/paths.h"
#include "package/format.h"
#include "verify/craft_test.h"
#include "wizard/bindings.h"

namespace zpa {
namespace {

using craft::Entry;

// A native manifest listening on a port for one architecture; HandsBackWantedFiles compares the
// manifest bytes handed back against this exact text.
const char kManifest[] = R"({
  "schema": 1,
  "id": "com.example.demo",
  "version": "1.0.0",
  "name": "Demo",
  "description": "A demo app",
  "architectures": ["amd64"],
  "runtime": "native",
  "web": {"listen": "port", "openPath": "/", "healthPath": "/", "openMode": "new-tab"},
  "native": {"executable": "bin/app"}
})";

// Install and config forms; the port and mode fields are bound.
const char kWizardManifest[] = R"({
  "schema": 1,
  "id": "com.example.wiz",
  "version": "2.0.0",
  "name": "Wiz",
  "description": "A wizard app",
  "runtime": "native",
  "web": {"listen": "port", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"},
  "wizard": {
    "install": "wizard/install.json",
    "config": "wizard/config.json",
    "bindings": {
      "preferredPort": "${field.web_port}",
      "native": {"env": {"APP_PORT": "${field.web_port}", "APP_MODE": "${field.mode}"}}
    }
  }
})";

// One step that declares the number field web_port and the text field mode, the two names
// kWizardManifest binds; the preferred port binding needs web_port to be of type number.
const char kForm[] = R"({"steps": [{"stepTitle": "Setup", "items": [
  {"type": "number", "field": "web_port", "label": "Port", "initValue": 8080, "min": 1024, "max": 65535},
  {"type": "text", "field": "mode", "label": "Mode"}]}]})";

// A package in the making: its entries, and the checksum list that is
// appended as the last entry (computed from the entries unless set).
struct Package {
  // Tests reorder this vector to put an entry before or after the manifest in the archive.
  std::vector<Entry> entries = {};
  // When set, it is used verbatim instead of the computed list; an empty string gives an empty
  // checksums.json, which VerifyFile reports as missing.
  std::optional<std::string> checksums = {};
  // False leaves the checksums.json entry out altogether.
  bool withChecksums = true;
  // False leaves the tar bare, which VerifyFile refuses when it opens the gzip stream.
  bool compressed = true;

  // The list is computed from the entries at call time, so a test that wants a stale list sets
  // checksums first and changes content afterwards.
  std::string bytes() const {
    std::vector<Entry> all = entries;
    if (withChecksums) {
      all.push_back(
          {.name = "checksums.json", .content = checksums.value_or(craft::ChecksumsFor(entries))});
    }
    std::string data = craft::Tar(all);
    return compressed ? craft::Gzip(data) : data;
  }
  // Returns a reference so a test can edit an entry in place; throwing on an unknown name makes
  // the test fail instead of silently editing nothing.
  Entry& find(const std::string& name) {
    for (Entry& e : entries) {
      if (e.name == name) return e;
    }
    throw std::runtime_error("no entry " + name);
  }
  // Removes every entry of that name; a name that is not present leaves the entries unchanged.
  void remove(const std::string& name) {
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
  }
};

// Three entries plus the appended checksum list, hence the FileCount of 4 expected throughout.
Package basicPackage() {
  return Package{.entries = {{.name = "assets/icon.png", .content = "\x89PNG icon"},
                             {.name = "bin/app", .content = "#!/bin/sh\necho hi\n"},
                             {.name = "manifest.json", .content = kManifest}}};
}

// In this order the manifest comes before both forms, which
// ReadsWizardFormsStoredBeforeTheManifest reverses.
Package wizardPackage() {
  return Package{.entries = {{.name = "bin/app", .content = "app"},
                             {.name = "manifest.json", .content = kWizardManifest},
                             {.name = "wizard/config.json", .content = kForm},
                             {.name = "wizard/install.json", .content = kForm}}};
}

// JSON text followed by white space up to `size` bytes.
std::string padded(std::string text, size_t size) {
  // Pads with spaces, or truncates, to exactly size bytes; trailing spaces keep JSON valid, so a
  // padded form trips only the size check.
  text.resize(size, ' ');
  return text;
}

// Gives the message CleanPackagePath produces for name, or "(accepted)", so path cases expect
// whatever that function says.
std::string cleanPathError(const std::string& name) {
  auto r = CleanPackagePath(name);
  return r ? "(accepted)" : r.error().message();
}

// A checksum list from explicit members.
std::string listOf(const std::map<std::string, std::string>& files,
                   std::string algorithm = "sha256") {
  // Lets a test choose names, digests and algorithm freely, including ones that disagree with the
  // package.
  return EncodeChecksumsFile(checksumsFile{.Algorithm = std::move(algorithm), .Files = files});
}

Result<VerifiedPackage> verifyBytes(const craft::TempDir& dir, const std::string& bytes) {
  // Every call writes to the same name in dir and verifies through the path-based entry point with
  // the default environment.
  return VerifyFile(DefaultEnv(), dir.Write("pkg.zpa", bytes));
}

TEST(VerifyFile, AcceptsAPackageAndSummarisesIt) {
  craft::TempDir dir;
  std::string path = dir.Write("demo.zpa", basicPackage().bytes());
  auto pkg = VerifyFile(DefaultEnv(), path);
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->Path, path);
  EXPECT_EQ(pkg->ID, "com.example.demo");
  EXPECT_EQ(pkg->Version, "1.0.0");
  EXPECT_EQ(pkg->Name, "Demo");
  EXPECT_EQ(pkg->Runtime, "native");
  EXPECT_EQ(pkg->Listen, "port");
  EXPECT_EQ(pkg->OpenMode, "new-tab");
  EXPECT_EQ(pkg->Architectures, std::vector<std::string>{"amd64"});
  // Three entries plus checksums.json.
  EXPECT_EQ(pkg->FileCount, 4);
  EXPECT_FALSE(pkg->HasWizard);
  EXPECT_FALSE(pkg->InstallWizard);
  EXPECT_TRUE(pkg->WizardBindingTargets.empty());
}

TEST(VerifyFile, ReadsTheWizardForms) {
  craft::TempDir dir;
  auto pkg = verifyBytes(dir, wizardPackage().bytes());
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_TRUE(pkg->HasWizard);
  EXPECT_TRUE(pkg->HasConfigWizard);
  ASSERT_TRUE(pkg->InstallWizard);
  ASSERT_TRUE(pkg->ConfigWizard);
  EXPECT_EQ(pkg->InstallWizard->Steps.at(0).Items.size(), 2u);
  EXPECT_EQ(pkg->WizardPortField, "web_port");
  // web_port keeps the port description even though APP_PORT also references it; mode is described
  // by the environment key that uses it.
  EXPECT_EQ(pkg->WizardBindingTargets,
            (std::map<std::string, std::string>{{"mode", "原生进程环境变量 APP_MODE"},
                                                {"web_port", "服务访问端口"}}));

  // Only a config form.
  Package config = wizardPackage();
  std::string text = kWizardManifest;
  // 35 characters from the install key on: the key, its value, the comma and the two whitespace
  // characters after it, leaving valid JSON that names only the config form.
  text.replace(text.find("\"install\": \"wizard/install.json\","), 35, "");
  config.find("manifest.json").content = text;
  config.remove("wizard/install.json");
  pkg = verifyBytes(dir, config.bytes());
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_TRUE(pkg->HasWizard);
  EXPECT_TRUE(pkg->HasConfigWizard);
  EXPECT_FALSE(pkg->InstallWizard);
  EXPECT_TRUE(pkg->ConfigWizard);
}

// A verification that also hands back chosen files and watches the bytes.
struct Watched {
  Result<VerifiedPackage> pkg;
  // Stay -1 until the progress callback has run at least once.
  int64_t lastDone = -1, lastTotal = -1;
};

Watched verifyWatching(const std::string& path, const WantedFiles& want) {
  VerifyOptions options;
  // Captures want by reference, which holds only while the caller's WantedFiles lives; it outlives
  // the VerifyFile call below.
  options.want = [&want](const Manifest&) { return want; };
  // Files met before the manifest are kept only up to 1 << 20 = 1048576 bytes; the 1048577-byte
  // icon in the test is one byte over.
  options.mayWant = [](std::string_view, int64_t size) { return size <= (1 << 20); };
  // Asks for the whole-file SHA-256 and size that the test compares against the bytes written.
  options.digest = true;
  Watched w{Fail("not run"), -1, -1};
  options.progress = [&w](int64_t done, int64_t total) {
    w.lastDone = done;
    w.lastTotal = total;
  };
  // Opens the file here so the overload that takes an open file and options is exercised.
  auto file = File::OpenRead(DefaultEnv(), path);
  if (!file) {
    // An open failure becomes the verification result.
    w.pkg = Fail(file.error());
    return w;
  }
  w.pkg = VerifyFile(path, *file, options);
  return w;
}

// Wanted files come out of the one pass wherever they stand, before the
// manifest (kept on the chance) or after it; one the pass could not keep is
// read again.
TEST(VerifyFile, HandsBackWantedFiles) {
  const std::string icon = "\x89PNG icon";
  const std::string big(1048577, 'b');  // above what is kept before the manifest
  // Per-file limits: 2 << 20 fits both icon sizes, bin/app's 4 is below its 18 bytes so only its
  // size comes back, and absent matches no entry, leaving 3 files in the result.
  const WantedFiles want = {
      {"assets/icon.png", 2 << 20}, {"bin/app", 4}, {"manifest.json", 1 << 20}, {"absent", 10}};
  struct Case {
    const char* label;
    std::function<void(Package&)> change;
    std::string iconWant;
  };
  const Case cases[] = {
      {"icon before the manifest", [](Package&) {}, icon},
      {"icon after the manifest",
       [&](Package& p) {
         // The icon moves behind the manifest, with an unwanted entry between them.
         p.remove("assets/icon.png");
         p.entries.push_back({.name = "z/icon.png", .content = "unused"});
         p.entries.push_back({.name = "assets/icon.png", .content = icon});
       },
       icon},
      {"large icon before the manifest",
       [&](Package& p) { p.find("assets/icon.png").content = big; }, big},
      {"a package big enough to be hashed on a second thread",
       [&](Package& p) {
         // 3 << 20 bytes from a recurrence rather than one repeated byte, so the package stays
         // large once gzipped; inserted first, ahead of the manifest.
         std::string noise(3 << 20, '\0');
         uint32_t x = 12345;
         for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
         p.entries.insert(p.entries.begin(), {.name = "a/noise", .content = noise});
       },
       icon},
  };
  craft::TempDir dir;
  for (const Case& c : cases) {
    Package p = basicPackage();
    c.change(p);
    // Trailing junk after the gzip stream must not fail verification, yet it counts in the file
    // digest, size and progress totals checked below.
    const std::string bytes = p.bytes() + "junk after the gzip stream";
    Watched w = verifyWatching(dir.Write("pkg.zpa", bytes), want);
    ASSERT_TRUE(w.pkg) << c.label << ": " << w.pkg.error().message();
    const auto& files = w.pkg->Files;
    ASSERT_EQ(files.size(), 3u) << c.label;
    EXPECT_EQ(files.at("assets/icon.png").Data, c.iconWant) << c.label;
    EXPECT_EQ(files.at("manifest.json").Data, std::string(kManifest)) << c.label;
    // The size comes back even though Data is empty, because 18 bytes exceeds bin/app's limit of
    // 4.
    EXPECT_EQ(files.at("bin/app").Size, 18) << c.label;
    EXPECT_FALSE(files.at("bin/app").Data) << c.label << ": larger than its limit";
    EXPECT_EQ(w.pkg->AppManifest.ID, "com.example.demo");
    EXPECT_EQ(w.pkg->FileSHA256, HexDigest(Sha256Of(bytes))) << c.label << ": the whole file";
    EXPECT_EQ(w.pkg->FileSize, static_cast<int64_t>(bytes.size())) << c.label;
    // The last progress call has done equal to total, both the full file size including the
    // trailing junk.
    EXPECT_EQ(w.lastDone, static_cast<int64_t>(bytes.size())) << c.label;
    EXPECT_EQ(w.lastTotal, static_cast<int64_t>(bytes.size())) << c.label;
  }
}

// Packages from a megabyte on are inflated and hashed on threads of their
// own, several files to a batch and large ones across batches: every digest
// still counts, and a read failure comes out where it happened.
TEST(VerifyFile, HashesBigPackagesOnASecondThread) {
  // seed is a copy, advanced once per byte, so each seed gives its own sequence.
  auto noise = [](size_t size, uint32_t seed) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    return text;
  };
  Package p = basicPackage();
  // 40 files of 40000 to 40039 bytes plus one of 2500000: 3 + 40 + 1 + checksums.json = 45 files.
  for (int i = 0; i < 40; ++i) {
    p.entries.push_back({.name = "small/" + std::to_string(i), .content = noise(40000 + i, i)});
  }
  p.entries.push_back({.name = "zlarge", .content = noise(2500000, 7)});
  craft::TempDir dir;
  auto pkg = verifyBytes(dir, p.bytes());
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->FileCount, 45);

  // An early small file, the last small file and the large one, so a mismatch must be pinned on
  // the right file whichever batch hashed it.
  for (const char* name : {"small/17", "small/39", "zlarge"}) {
    Package lie = p;
    // The list is fixed from the true contents before one bit at offset 1000 flips, so only that
    // file's digest disagrees.
    lie.checksums = craft::ChecksumsFor(lie.entries);
    lie.find(name).content[1000] ^= 1;
    auto bad = verifyBytes(dir, lie.bytes());
    ASSERT_FALSE(bad) << name;
    EXPECT_EQ(bad.error().message(), std::string("checksum mismatch for ") + name);
  }

  const std::string bytes = p.bytes();
  // Half the compressed bytes: the inflater runs dry mid-archive and its error must come through
  // with the read tar prefix.
  auto cut = verifyBytes(dir, bytes.substr(0, bytes.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "read tar: gzip: unexpected EOF");
}

// Wizard forms stored before the manifest are read by a second pass.
TEST(VerifyFile, ReadsWizardFormsStoredBeforeTheManifest) {
  craft::TempDir dir;
  Package p = wizardPackage();
  // Copied before removal, then appended last so both forms stand before the manifest.
  Entry manifest = p.find("manifest.json");
  p.remove("manifest.json");
  p.entries.push_back(manifest);
  auto pkg = verifyBytes(dir, p.bytes());
  ASSERT_TRUE(pkg) << pkg.error().message();
  ASSERT_TRUE(pkg->InstallWizard);
  ASSERT_TRUE(pkg->ConfigWizard);
  EXPECT_EQ(pkg->ConfigWizard->Steps.at(0).Items.size(), 2u);
}

// Archives that no builder of ours writes but that readers take.
TEST(VerifyFile, AcceptsWiderArchives) {
  struct Case {
    const char* label;
    std::function<std::string()> bytes;
    int64_t files;
  };
  // Turns a change to basicPackage into a builder, so each case builds its bytes only when run.
  auto withEntries = [](std::function<void(Package&)> change) {
    return [change] {
      Package p = basicPackage();
      change(p);
      return p.bytes();
    };
  };
  // 60 + 1 + 90 = 151 characters, too long for the 100-byte ustar name field; the case stores the
  // 60-character directory as prefix and the 90-character tail as name.
  const std::string deepName = std::string(60, 'd') + "/" + std::string(90, 'f');
  // 200 characters; the L entry carries it whole with a closing NUL while the following header
  // keeps only the first 100.
  const std::string longName = std::string(200, 'l');
  const Case cases[] = {
      {"directory entries without a slash", withEntries([](Package& p) {
         // Directory entries are not counted, so the expected count stays 4.
         p.entries.insert(p.entries.begin(), {.name = "assets", .type = '5'});
         p.entries.insert(p.entries.begin(), {.name = "bin", .type = '5'});
       }),
       4},
      {"legacy NUL typeflag", withEntries([](Package& p) { p.find("bin/app").type = '\0'; }), 4},
      {"pax path with non-ASCII name", withEntries([](Package& p) {
         // The pax record names the entry that follows it; pax records themselves are not counted,
         // hence 5.
         p.entries.push_back(craft::Pax({{"path", "docs/说明.txt"}, {"mtime", "1.5"}}));
         p.entries.push_back({.name = "docs/x.txt", .content = "notes"});
       }),
       5},
      {"pax size overrides the header", withEntries([](Package& p) {
         p.entries.push_back(craft::Pax({{"size", "5"}}));
         // The header claims 999 in octal, but the pax size of 5 governs and matches the 5 bytes
         // of content.
         p.entries.push_back(
             {.name = "data.bin", .content = "12345", .sizeField = craft::Octal(999, 12)});
       }),
       5},
      {"GNU long name", withEntries([&](Package& p) {
         p.entries.push_back({.name = "././@LongLink", .content = longName + '\0', .type = 'L'});
         p.entries.push_back({.name = longName.substr(0, 100), .content = "long"});
       }),
       5},
      {"ustar prefix", withEntries([&](Package& p) {
         p.entries.push_back(
             {.name = deepName.substr(61), .content = "deep", .prefix = deepName.substr(0, 60)});
       }),
       5},
      {"concatenated gzip members",
       [] {
         Package p = basicPackage();
         std::string last =
             craft::Tar({{.name = "checksums.json", .content = craft::ChecksumsFor(p.entries)}});
         // The entries sit in one gzip member and the checksum list in a second member, so reading
         // must carry on across the member boundary.
         return craft::Gzip(craft::Tar(p.entries, false)) + craft::Gzip(last);
       },
       4},
      {"gzip header with name and comment",
       [] {
         std::string data = basicPackage().bytes();
         // Byte 3 is the gzip flag byte; 0x18 sets FNAME and FCOMMENT, so a NUL-terminated name
         // and comment must follow the 10-byte fixed header.
         data[3] = 0x18;  // FNAME | FCOMMENT
         // pkg.tar with its NUL is 8 bytes and a comment with its NUL is 10: 18 in all.
         data.insert(10, std::string("pkg.tar\0a comment\0", 18));
         return data;
       },
       4},
      {"data ends at a header boundary",
       [] {
         Package p = basicPackage();
         std::vector<Entry> all = p.entries;
         all.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(p.entries)});
         return craft::Gzip(craft::Tar(all, false));
       },
       4},
      {"bytes after the end marker are not read",
       [] {
         Package p = basicPackage();
         std::vector<Entry> all = p.entries;
         all.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(p.entries)});
         // Garbage inside the gzip stream after the tar end marker.
         return craft::Gzip(craft::Tar(all) + "garbage that is not a header");
       },
       4},
      {"bytes after the gzip member that holds the end marker are not read",
       [] { return basicPackage().bytes() + "junk that is not gzip"; }, 4},
  };
  craft::TempDir dir;
  for (const Case& c : cases) {
    auto pkg = verifyBytes(dir, c.bytes());
    ASSERT_TRUE(pkg) << c.label << ": " << pkg.error().message();
    EXPECT_EQ(pkg->FileCount, c.files) << c.label;
  }
}

TEST(VerifyFile, ReportsEachFault) {
  struct Case {
    const char* label;
    std::function<void(Package&)> change;
    std::string want;
  };
  std::map<std::string, std::string> goodList;
  // Digests of the three basic entries; listWith derives faulty lists from this one.
  for (const Entry& e : basicPackage().entries) goodList[e.name] = craft::DigestOf(e.content);
  // Drops one name and sets another, so listWith("bin/app", "bin/app", d) only replaces bin/app's
  // digest.
  auto listWith = [&](std::string drop, std::string add, std::string digest) {
    auto files = goodList;
    files.erase(drop);
    files[add] = digest;
    return listOf(files);
  };
  const std::string appDigest = goodList["bin/app"];
  // What the wizard check says about forms, given as a loader over a table.
  auto wizardError = [](std::map<std::string, std::string> forms) {
    // forms.at throws for a path not in the table.
    WizardFileLoader loader = [forms](std::string_view path) -> Result<std::string> {
      return forms.at(std::string(path));
    };
    // The expected text comes from running the wizard check directly on kWizardManifest, so these
    // cases confirm only that VerifyFile reports the same.
    auto status = ValidateWizardManifest(*ParseManifest(kWizardManifest), loader);
    return status ? "(accepted)" : status.error().message();
  };
  const std::string brokenForm = "{\"steps\": [";
  // Declares only mode, so the web_port bindings reference an undeclared field.
  const std::string formWithoutPort = R"({"steps": [{"stepTitle": "S", "items": [
    {"type": "text", "field": "mode", "label": "Mode"}]}]})";
  auto withForms = [](std::string install, std::string config) {
    return [install, config](Package& p) {
      // Turns the basic package into a wizard package with the given form contents.
      p.find("manifest.json").content = kWizardManifest;
      p.entries.push_back({.name = "wizard/config.json", .content = config});
      p.entries.push_back({.name = "wizard/install.json", .content = install});
    };
  };
  // Twelve 0xff bytes: a base-256 size field whose leading byte marks a negative value.
  const std::string negative(12, '\xff');
  std::string huge(12, '\0');
  // 0x80 in the first byte selects base-256; the rest is read big-endian, so a 1 at index 7 with
  // four bytes after it is 256^4.
  huge[0] = '\x80';
  huge[7] = '\x01';  // 2^32 in base 256

  const Case cases[] = {
      {"no manifest", [](Package& p) { p.remove("manifest.json"); }, "manifest.json is missing"},
      {"empty manifest", [](Package& p) { p.find("manifest.json").content = ""; },
       "manifest.json is missing"},
      {"no checksums", [](Package& p) { p.withChecksums = false; }, "checksums.json is missing"},
      {"empty checksums", [](Package& p) { p.checksums = ""; }, "checksums.json is missing"},
      {"invalid manifest", [](Package& p) { p.find("manifest.json").content = "{\"schema\": 2}"; },
       ParseManifest("{\"schema\": 2}").error().message()},
      {"directory with a slash",
       [](Package& p) { p.entries.push_back({.name = "assets/", .type = '5'}); },
       cleanPathError("assets/")},
      {"dot slash name", [](Package& p) { p.find("bin/app").name = "./bin/app"; },
       cleanPathError("./bin/app")},
      {"parent name", [](Package& p) { p.entries.push_back({.name = "../evil", .content = "x"}); },
       cleanPathError("../evil")},
      {"absolute name",
       [](Package& p) { p.entries.push_back({.name = "/etc/passwd", .content = "x"}); },
       cleanPathError("/etc/passwd")},
      {"backslash name",
       [](Package& p) { p.entries.push_back({.name = "bin\\app", .content = "x"}); },
       cleanPathError("bin\\app")},
      {"dot entry",
       [](Package& p) { p.entries.insert(p.entries.begin(), {.name = ".", .type = '5'}); },
       cleanPathError(".")},
      {"NUL in a pax path",
       [](Package& p) {
         // The path is checked as all three bytes, not cut short at the NUL.
         p.entries.push_back(craft::Pax({{"path", std::string("a\0b", 3)}}));
         p.entries.push_back({.name = "a", .content = "x"});
       },
       cleanPathError(std::string("a\0b", 3))},
      {"file and directory of one name",
       [](Package& p) {
         // A directory and a file with the same name count as a duplicate.
         p.entries.push_back({.name = "assets", .type = '5'});
         p.entries.push_back({.name = "assets", .content = "x"});
       },
       "duplicate package path: assets"},
      {"file twice",
       [](Package& p) { p.entries.push_back({.name = "bin/app", .content = "again"}); },
       "duplicate package path: bin/app"},
      {"hard link",
       [](Package& p) {
         p.entries.push_back({.name = "hard", .type = '1', .linkname = "bin/app"});
       },
       "unsupported tar entry type for hard"},
      {"symbolic link",
       [](Package& p) { p.entries.push_back({.name = "soft", .type = '2', .linkname = "/etc"}); },
       "unsupported tar entry type for soft"},
      {"character device", [](Package& p) { p.entries.push_back({.name = "tty", .type = '3'}); },
       "unsupported tar entry type for tty"},
      {"fifo", [](Package& p) { p.entries.push_back({.name = "pipe", .type = '6'}); },
       "unsupported tar entry type for pipe"},
      {"control characters in a name are escaped",
       [](Package& p) { p.entries.push_back({.name = "evil\x1b[2J\n", .type = '2'}); },
       "unsupported tar entry type for \"evil\\x1b[2J\\n\""},
      {"a double quote alone is shown as it is",
       [](Package& p) { p.entries.push_back({.name = "say \"hi\"", .type = '2'}); },
       "unsupported tar entry type for say \"hi\""},
      {"pax global header",
       [](Package& p) {
         // A global pax header is refused rather than applied to later entries.
         p.entries.insert(p.entries.begin(),
                          {.name = "pax_global_header", .content = "9 a=bcd\n", .type = 'g'});
       },
       "unsupported tar entry type for pax_global_header"},
      {"negative base-256 size", [&](Package& p) { p.find("bin/app").sizeField = negative; },
       "invalid file size for bin/app"},
      {"base-256 size above the limit", [&](Package& p) { p.find("bin/app").sizeField = huge; },
       "invalid file size for bin/app"},
      {"octal size above the limit",
       [](Package& p) { p.find("bin/app").sizeField = craft::Octal(2147483649ULL, 12); },
       "invalid file size for bin/app"},
      {"manifest above the metadata limit",
       [](Package& p) {
         // kManifest plus 8388608 spaces goes past the limit that LimitsAreInclusive meets exactly
         // at 8388608.
         p.find("manifest.json").content = std::string(kManifest) + std::string(8388608, ' ');
       },
       "package metadata is too large"},
      {"checksums above the metadata limit",
       [](Package& p) { p.checksums = craft::ChecksumsFor(p.entries) + std::string(8388608, ' '); },
       "package metadata is too large"},
      {"unknown member in checksums",
       [&](Package& p) {
         // Valid JSON carrying a version member; the expected text is what DecodeChecksumsFile
         // says for a version member.
         p.checksums = "{\"algorithm\": \"sha256\", \"version\": 1, \"files\": {}}";
       },
       "decode checksums.json: " + DecodeChecksumsFile("{\"version\": 1}").error().message()},
      {"checksums not JSON", [](Package& p) { p.checksums = "sha256 files"; },
       "decode checksums.json: " + DecodeChecksumsFile("sha256 files").error().message()},
      {"two lists", [&](Package& p) { p.checksums = listOf(goodList) + listOf(goodList); },
       "checksums.json contains trailing data"},
      {"algorithm in capitals", [&](Package& p) { p.checksums = listOf(goodList, "SHA256"); },
       "checksums.json must use sha256"},
      {"unlisted file",
       [](Package& p) {
         // The list is fixed before extra is added, so the listed names no longer match.
         p.checksums = craft::ChecksumsFor(p.entries);
         p.entries.push_back({.name = "extra", .content = "x"});
       },
       "checksum file list does not match package contents"},
      {"files member absent", [](Package& p) { p.checksums = "{\"algorithm\": \"sha256\"}"; },
       "checksum file list does not match package contents"},
      {"list names itself",
       [&](Package& p) { p.checksums = listWith("bin/app", "checksums.json", appDigest); },
       "checksums.json cannot checksum itself"},
      {"list names an unclean path",
       [&](Package& p) { p.checksums = listWith("bin/app", "bin//app", appDigest); },
       cleanPathError("bin//app")},
      {"upper-case digest",
       [&](Package& p) {
         // The same digest in capitals is refused.
         std::string upper = appDigest;
         for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
         p.checksums = listWith("bin/app", "bin/app", upper);
       },
       "invalid checksum for bin/app"},
      {"short digest",
       [&](Package& p) { p.checksums = listWith("bin/app", "bin/app", appDigest.substr(1)); },
       "invalid checksum for bin/app"},
      {"changed content",
       [](Package& p) {
         // Flips one bit in the first byte after the list is fixed.
         p.checksums = craft::ChecksumsFor(p.entries);
         p.find("bin/app").content[0] ^= 1;
       },
       "checksum mismatch for bin/app"},
      {"listed file not in the package",
       [&](Package& p) { p.checksums = listWith("bin/app", "bin/other", appDigest); },
       "checksum mismatch for bin/other"},
      {"wizard form that does not parse", withForms(brokenForm, kForm),
       wizardError({{"wizard/install.json", brokenForm}, {"wizard/config.json", kForm}})},
      {"binding to an undeclared field", withForms(formWithoutPort, formWithoutPort),
       wizardError(
           {{"wizard/install.json", formWithoutPort}, {"wizard/config.json", formWithoutPort}})},
      {"wizard form not in the package",
       [](Package& p) {
         // Only the config form is added, so the install form the manifest names is reported
         // missing.
         p.find("manifest.json").content = kWizardManifest;
         p.entries.push_back({.name = "wizard/config.json", .content = kForm});
       },
       "wizard file is missing: wizard/install.json"},
      {"wizard form above its limit",
       [](Package& p) {
         p.find("manifest.json").content = kWizardManifest;
         p.entries.push_back({.name = "wizard/config.json", .content = kForm});
         // 1048577 bytes, one past the form limit that LimitsAreInclusive meets at 1048576.
         p.entries.push_back({.name = "wizard/install.json", .content = padded(kForm, 1048577)});
       },
       "wizard file is too large: wizard/install.json"},
  };
  craft::TempDir dir;
  for (const Case& c : cases) {
    Package p = basicPackage();
    c.change(p);
    auto pkg = verifyBytes(dir, p.bytes());
    ASSERT_FALSE(pkg) << c.label;
    EXPECT_EQ(pkg.error().message(), c.want) << c.label;
  }
}

TEST(VerifyFile, ReportsStreamFaults) {
  craft::TempDir dir;
  // A path that does not exist keeps its not-found kind instead of being flattened into text.
  auto missing = VerifyFile(DefaultEnv(), dir.At("nothing.zpa"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().message();

  // A FIFO with no writer reads as empty instead of blocking.
  ASSERT_EQ(::mkfifo(dir.At("fifo").c_str(), 0600), 0);
  auto fifo = VerifyFile(DefaultEnv(), dir.At("fifo"));
  ASSERT_FALSE(fifo);
  // rfind with position 0 equals 0 only when the message starts with the prefix.
  EXPECT_EQ(fifo.error().message().rfind("open gzip stream: ", 0), 0u) << fifo.error().message();

  const std::string good = basicPackage().bytes();
  std::string badHeader =
      craft::Tar({{.name = "manifest.json", .content = "x", .badChecksum = true}});
  struct Case {
    const char* label;
    std::string bytes;
    std::string prefix;
  };
  Package plain = basicPackage();
  plain.compressed = false;
  // 2000000000 is below the 2147483649 refused as a size in ReportsEachFault, so that case passes
  // the size check and fails only when the data runs short.
  const Case cases[] = {
      {"empty file", "", "open gzip stream: "},
      {"uncompressed tar", plain.bytes(), "open gzip stream: "},
      {"text file", "hello, this is not a package\n", "open gzip stream: "},
      {"header only", good.substr(0, 10), "read tar: "},
      {"bad header checksum", craft::Gzip(badHeader), "read tar: "},
      {"cut inside the data", good.substr(0, good.size() / 2), "read tar: "},
      {"junk where the archive goes on after a gzip member",
       [] {
         Package p = basicPackage();
         std::vector<Entry> all = p.entries;
         all.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(p.entries)});
         // Unlike junk after the member that holds the end marker, which AcceptsWiderArchives
         // accepts, junk where the archive could go on is a fault.
         return craft::Gzip(craft::Tar(all, false)) + "junk";
       }(),
       "read tar: gzip: invalid data after compressed stream"},
      {"big declared size, little data",
       craft::Gzip(craft::Tar(
           {{.name = "big", .content = "tiny", .sizeField = craft::Octal(2000000000, 12)}}, false)),
       "read tar: "},
  };
  for (const Case& c : cases) {
    auto pkg = verifyBytes(dir, c.bytes);
    ASSERT_FALSE(pkg) << c.label;
    EXPECT_EQ(pkg.error().message().rfind(c.prefix, 0), 0u)
        << c.label << ": " << pkg.error().message();
  }
}

TEST(VerifyFile, LimitsAreInclusive) {
  craft::TempDir dir;
  Package manifest = basicPackage();
  // Exactly 8388608 bytes is accepted; the larger manifest in ReportsEachFault is refused.
  manifest.find("manifest.json").content = padded(kManifest, 8388608);
  auto pkg = verifyBytes(dir, manifest.bytes());
  EXPECT_TRUE(pkg) << pkg.error().message();

  Package wizard = wizardPackage();
  // Exactly 1048576 bytes is accepted; 1048577 is refused.
  wizard.find("wizard/install.json").content = padded(kForm, 1048576);
  pkg = verifyBytes(dir, wizard.bytes());
  EXPECT_TRUE(pkg) << pkg.error().message();
}

TEST(VerifyFile, CountsFilesUpToTheLimit) {
  craft::TempDir dir;
  Package p = basicPackage();
  // Stops at 20000 entries; bytes() adds checksums.json for 20001 files.
  for (int i = 0; p.entries.size() < 20000; ++i) {
    p.entries.push_back({.name = "files/" + std::to_string(i), .content = ""});
  }
  auto pkg = verifyBytes(dir, p.bytes());
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->FileCount, 20001);

  // 20002 files, one past the limit.
  p.entries.push_back({.name = "files/one-more", .content = ""});
  pkg = verifyBytes(dir, p.bytes());
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().message(), "package contains more than 20001 files");
}

}  // namespace
}  // namespace zpa
