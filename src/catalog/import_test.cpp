/*
 * Exercises whole-store imports through ImportToStore, using the ImportTest fixture to build
 * packages from ManifestFields and appFiles and to read the store back as a tree. The tests check
 * the files written and the entry fields, refusals before any write, a package changed while it is
 * read, force rules, a damaged index and name collisions between apps. Fault injection through
 * FaultEnv shows that a failed write leaves a consistent store, and further tests cover the store
 * lock. Cases that need a populated store copy a prepared base store fresh each time.
 */
#include "catalog/import.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/import_fixture_test.h"
#include "codec/parallel_gzip.h"
#include "codec/sha256.h"
#include "codec/tar.h"
#include "io/fault_env.h"
#include "io/files.h"
#include "package/format.h"
#include "store/testing.h"
#include "work/file_sink.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using importtest::appFiles;
using importtest::expectConsistent;
using importtest::Files;
using importtest::ImportTest;
using importtest::ManifestFields;

// The exact message planImport gives when the manifest has no store section, compared verbatim.
const std::string kLongMessage =
    "manifest.json has no store section; add store.category, store.author, store.developer "
    "and store.introduction so the store entry can be generated";

TEST_F(ImportTest, FirstImportCreatesTheStore) {
  std::string pkg = Package();
  auto pkgBytes = ReadFile(DefaultEnv(), pkg);
  ASSERT_TRUE(pkgBytes);

  // Whitespace around both arguments shows that package and store paths are trimmed before use.
  auto r = ImportToStore(DefaultEnv(), "  " + pkg + "\t", " " + store() + " ", false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->IndexPath, store() + "/index.json");
  EXPECT_EQ(r->DetailPath, store() + "/demo.app.json");
  EXPECT_EQ(r->IconPath, store() + "/icons/demo.app.png");
  EXPECT_EQ(r->PackagePath, store() + "/packages/demo.app-1.2.0.zpa");
  // A first import replaces nothing, so PreviousSize stays 0.
  EXPECT_FALSE(r->Replaced);
  EXPECT_EQ(r->PreviousSize, 0);

  // Digest of the package bytes read independently; the entry's sha256 must match it.
  const std::string digest = HexDigest(Sha256Of(*pkgBytes));
  const std::string detail = R"({
  "schema": 1,
  "id": "zorva.demo.app",
  "packageId": "demo.app",
  "name": "Demo \u0026 Co",
  "summary": "A demo app.",
  "category": "tools",
  "version": "1.2.0",
  "author": "Ann",
  "developer": "Dev Ltd",
  "architectures": [
    "amd64",
    "arm64"
  ],
  "icon": "icons/demo.app.png",
  "detail": "demo.app.json",
  "introduction": "A demo app.",
  "package": {
    "path": "packages/demo.app-1.2.0.zpa",
    "sha256": ")" + digest + R"(",
    "size": )" + std::to_string(pkgBytes->size()) +
                             R"(
  }
}
)";
  auto tree = Tree(store());
  EXPECT_EQ(tree["demo.app.json"], detail);
  EXPECT_EQ(tree["icons/demo.app.png"], "\x89PNG icon");
  EXPECT_EQ(tree["packages/demo.app-1.2.0.zpa"], *pkgBytes);
  EXPECT_NE(tree["index.json"].find("\"detail\": \"demo.app.json\""), std::string::npos);
  // Exactly these files: no temporary file is left anywhere.
  std::vector<std::string> names;
  for (const auto& [name, data] : tree) names.push_back(name);
  // Tree lists directories too, so icons and packages appear beside the files.
  EXPECT_EQ(names,
            (std::vector<std::string>{"demo.app.json", "icons", "icons/demo.app.png", "index.json",
                                      "packages", "packages/demo.app-1.2.0.zpa"}));
  for (const auto& name :
       {"demo.app.json", "icons/demo.app.png", "index.json", "packages/demo.app-1.2.0.zpa"}) {
    auto st = Stat(DefaultEnv(), JoinPath(store(), name));
    ASSERT_TRUE(st);
    // Each written file ends up with mode 0644.
    EXPECT_EQ(st->st_mode & 0777, 0644u) << name;
  }
  EXPECT_EQ(r->Entry.Package->SHA256, digest);
}

TEST_F(ImportTest, EntryFieldsFromTheManifest) {
  struct Case {
    const char* what;
    ManifestFields fields;
    std::string id, detail, icon, summary, introduction;
  };
  ManifestFields prefixed;
  // An id already starting with "zorva." is kept as the store id, and the icon extension is
  // lower-cased, Jpeg to jpeg.
  prefixed.id = "zorva.demo";
  prefixed.icon = "assets/pic.Jpeg";
  ManifestFields noIcon;
  noIcon.icon = "";
  noIcon.description = "";
  // No description means the summary falls back to nothing, while the store's own introduction is
  // trimmed.
  noIcon.store = R"({"introduction": " Intro "})";
  ManifestFields ownTexts;
  ownTexts.store = R"({"summary": "  Sum ", "introduction": "\tIntro\n"})";
  const Case cases[] = {
      {"prefixed id", prefixed, "zorva.demo", "zorva.demo.json", "icons/zorva.demo.jpeg",
       "A demo app.", "A demo app."},
      {"no icon, no description", noIcon, "zorva.demo.app", "demo.app.json", "", "", "Intro"},
      {"own summary and introduction", ownTexts, "zorva.demo.app", "demo.app.json",
       "icons/demo.app.png", "Sum", "Intro"},
  };
  for (const auto& c : cases) {
    // A separate store per case, so an earlier case's detail file cannot refuse a later one.
    std::string storeDir = At(std::string("s-") + c.what);
    auto r = ImportToStore(DefaultEnv(), Package(c.fields), storeDir, false);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->Entry.ID, c.id) << c.what;
    EXPECT_EQ(r->Entry.Detail, c.detail) << c.what;
    EXPECT_EQ(r->Entry.Icon, c.icon) << c.what;
    EXPECT_EQ(r->Entry.Summary, c.summary) << c.what;
    EXPECT_EQ(r->Entry.Introduction, c.introduction) << c.what;
    EXPECT_EQ(r->IconPath.empty(), c.icon.empty()) << c.what;
    // icons/ exists exactly when the entry has an icon.
    EXPECT_EQ(fs::exists(JoinPath(storeDir, "icons")), !c.icon.empty()) << c.what;
    if (!c.icon.empty()) {
      EXPECT_TRUE(fs::exists(JoinPath(storeDir, c.icon))) << c.what;
    }
    auto detail = ReadFile(DefaultEnv(), JoinPath(storeDir, c.detail));
    ASSERT_TRUE(detail);
    if (c.summary.empty()) {
      // An empty summary is left out of the detail JSON entirely.
      EXPECT_EQ(detail->find("summary"), std::string::npos) << c.what;
    }
  }
}

TEST_F(ImportTest, FailuresBeforeAnythingIsWritten) {
  ManifestFields noStore;
  noStore.store = "";
  ManifestFields longVersion;
  // Six characters plus 80 make an 86-character version, which entry validation refuses.
  longVersion.version = "1.0.0-" + std::string(80, 'a');
  const std::string notGzip = At("plain.zpa");
  ASSERT_TRUE(WriteFile(DefaultEnv(), notGzip, "not a package"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("file"), "x"));

  struct Case {
    const char* what;
    std::string package;  // a path, or "@" + name of a fixture built below
    std::string storeDir;
    std::string message;  // exact, or a prefix when it ends in "*"
  };
  const Case cases[] = {
      {"blank package before blank store", " \t", "  ", "package path is required"},
      {"blank store", "pkg.zpa", " ", "store directory is required"},
      {"missing package", At("none.zpa"), store(),
       "open " + At("none.zpa") + ": no such file or directory"},
      {"not a package", notGzip, store(), "open gzip stream: *"},
      {"no store section", "@nostore", store(), kLongMessage},
      {"icon not in package", "@noicon", store(), "icon is missing from package: assets/Logo.PNG"},
      {"icon too large", "@bigicon", store(), "assets/Logo.PNG is larger than 8388608 bytes"},
      {"entry invalid", "@longversion", store(), "version is longer than 80 characters"},
      {"app id index", "@index", store(),
       "package id \"index\" cannot be stored: its detail file would replace index.json"},
      {"store below a file", "@good", At("file/store"),
       "lstat " + At("file/store/demo.app.json") + ": not a directory"},
  };
  std::map<std::string, Files> fixtures;
  fixtures["nostore"] = appFiles(noStore);
  fixtures["good"] = appFiles({});
  fixtures["noicon"] = appFiles({});
  // Drops the last fixture file, which the expected message shows is the icon, while the manifest
  // still names it.
  fixtures["noicon"].pop_back();
  // An icon over the keep limit reaches planImport without data, and the error states the limit.
  fixtures["bigicon"] = appFiles({}, std::string(maxPackageMetadataSize + 1, 'i'));
  fixtures["longversion"] = appFiles(longVersion);
  ManifestFields index;
  index.id = "index";
  fixtures["index"] = appFiles(index);

  for (const auto& c : cases) {
    std::string package = c.package;
    if (package.starts_with("@")) package = Package(fixtures[package.substr(1)]);
    auto r = ImportToStore(DefaultEnv(), package, c.storeDir, false);
    ASSERT_FALSE(r) << c.what;
    const std::string& message = r.error().message();
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 1)))
          << c.what << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.what;
    }
    // No failing case creates the store directory at all.
    EXPECT_FALSE(fs::exists(At("store"))) << c.what;
  }
}

// The package is read once, and copied as it is read; a package that changes
// meanwhile is refused rather than listed with a digest of other bytes, and
// bytes changed behind an unchanged size and time never reach the store.
TEST_F(ImportTest, ProgressAndAPackageChangedMeanwhile) {
  const std::string package = Package();
  const int64_t size = static_cast<int64_t>(fs::file_size(package));
  // The original bytes restore the package before each case below.
  const std::string original = ReadFile(DefaultEnv(), package).value_or("");
  std::vector<std::pair<int64_t, int64_t>> calls;
  auto r = ImportToStore(DefaultEnv(), package, store(), false,
                         [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(calls.empty());
  // The last progress call reports all bytes done, and done never decreases.
  EXPECT_EQ(calls.back(), std::make_pair(size, size));
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
  EXPECT_EQ(ReadFile(DefaultEnv(), r->PackagePath).value_or("?"),
            ReadFile(DefaultEnv(), package).value_or("!"));

  // Each change keeps the bytes that were read: a new modification time, in
  // whole seconds or only in nanoseconds, bytes added at the end, or bytes
  // changed in place, the last two with the modification time put back.
  enum class Change { Seconds, Nanoseconds, Size, Bytes };
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"seconds", Change::Seconds},
      {"nanoseconds", Change::Nanoseconds},
      {"size", Change::Size},
      {"bytes in place", Change::Bytes},
  };
  // Bumped for each case, so every seconds change sets a distinct time.
  time_t stamp = 1000;
  for (const Case& c : cases) {
    fs::remove_all(store());
    ASSERT_TRUE(WriteFile(DefaultEnv(), package, original));
    bool changed = false;
    ++stamp;
    // Runs only on the first progress call, after the file was opened and stat'ed, so the change
    // lands while it is being read.
    auto change = [&](int64_t, int64_t) {
      if (changed) return;
      changed = true;
      auto before = Stat(DefaultEnv(), package);
      ASSERT_TRUE(before);
      struct timespec mtime = before->st_mtim;
      if (c.change == Change::Seconds) mtime = {stamp, 0};
      // Only the nanoseconds change, wrapped to stay within 0 to 999999999.
      if (c.change == Change::Nanoseconds) mtime.tv_nsec = (mtime.tv_nsec + 1) % 1000000000;
      if (c.change == Change::Size || c.change == Change::Bytes) {
        int fd = ::open(package.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Size writes one byte just past the end, growing the file; Bytes overwrites one byte in
        // the middle and keeps the size.
        const off_t at = c.change == Change::Size ? size : size / 2;
        ASSERT_EQ(::pwrite(fd, "\x01", 1, at), 1);
        ::close(fd);
      }
      // UTIME_OMIT leaves the access time alone; for Size and Bytes this puts the modification
      // time back.
      struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
      ASSERT_EQ(::utimensat(AT_FDCWD, package.c_str(), times, 0), 0);
    };
    auto imported = ImportToStore(DefaultEnv(), package, store(), false, change);
    ASSERT_TRUE(changed) << c.what;
    // Bytes passes every stat check, yet the store gets the original bytes and digest that were
    // read.
    if (c.change == Change::Bytes) {
      ASSERT_TRUE(imported) << imported.error().message();
      EXPECT_EQ(ReadFile(DefaultEnv(), imported->PackagePath).value_or("?"), original);
      EXPECT_EQ(imported->Entry.Package->SHA256, HexDigest(Sha256Of(original)));
      continue;
    }
    ASSERT_FALSE(imported) << c.what;
    EXPECT_EQ(imported.error().message(), "package changed while it was being imported: " + package)
        << c.what;
    // Nothing of the entry is left behind: no index, no detail file, no non-empty packages
    // directory.
    EXPECT_FALSE(fs::exists(At("store/nested/index.json"))) << c.what;
    EXPECT_FALSE(fs::exists(At("store/nested/demo.app.json"))) << c.what;
    EXPECT_FALSE(fs::exists(At("store/nested/packages")) &&
                 !fs::is_empty(At("store/nested/packages")))
        << c.what;
  }
}

TEST_F(ImportTest, SecondImportNeedsForce) {
  ASSERT_TRUE(ImportToStore(DefaultEnv(), Package(), store(), false));
  auto before = Tree(store());

  ManifestFields next;
  next.version = "1.3.0";
  std::string newer = Package(appFiles(next), "newer.zpa");
  auto refused = ImportToStore(DefaultEnv(), newer, store(), false);
  ASSERT_FALSE(refused);
  // The refused import leaves the tree exactly as it was.
  EXPECT_EQ(refused.error().message(), "demo.app.json already exists; pass --force to replace it");
  EXPECT_EQ(Tree(store()), before);

  auto forced = ImportToStore(DefaultEnv(), newer, store(), true);
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_TRUE(forced->Replaced);
  EXPECT_EQ(forced->PreviousSize, 0);
  auto after = Tree(store());
  // The earlier version's package file stays; the forced import only adds the new one.
  EXPECT_EQ(after["packages/demo.app-1.2.0.zpa"], before["packages/demo.app-1.2.0.zpa"]);
  EXPECT_TRUE(after.contains("packages/demo.app-1.3.0.zpa"));
  EXPECT_NE(after["demo.app.json"].find("\"version\": \"1.3.0\""), std::string::npos);
  EXPECT_NE(after["index.json"].find("\"version\": \"1.3.0\""), std::string::npos);
  // No "1.2.0" remains anywhere in the index, so the old row was replaced and not kept beside the
  // new one.
  EXPECT_EQ(after["index.json"].find("1.2.0"), std::string::npos);
}

// index.json is read before anything is written: a damaged one leaves the
// store as it was, and the import goes through once it is repaired.
TEST_F(ImportTest, DamagedIndexWritesNothing) {
  ASSERT_TRUE(ImportToStore(DefaultEnv(), Package(), store(), false));
  // "apps" as a number makes index decoding fail before any file is staged.
  ASSERT_TRUE(WriteFile(DefaultEnv(), JoinPath(store(), "index.json"), "{\"apps\": 3}"));
  auto before = Tree(store());
  ManifestFields other;
  other.id = "other.app";
  std::string pkg = Package(appFiles(other), "other.zpa");
  // Force does not get past a damaged index.
  for (bool force : {false, true}) {
    auto r = ImportToStore(DefaultEnv(), pkg, store(), force);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "decode index.json: cannot decode number into array field \"apps\"");
    EXPECT_EQ(Tree(store()), before);
  }
  // "{}" decodes as an empty index, so the same import then succeeds.
  ASSERT_TRUE(WriteFile(DefaultEnv(), JoinPath(store(), "index.json"), "{}"));
  auto again = ImportToStore(DefaultEnv(), pkg, store(), false);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(fs::exists(JoinPath(store(), "other.app.json")));
}

// An import changes only its own app's files and its own index row, whatever
// the ids and versions; only --force may take over a store id that another
// package id is listed under.
TEST_F(ImportTest, ImportChangesOnlyItsOwnApp) {
  const std::string base = At("base");
  // foo's earlier version keeps its package file.
  const std::pair<std::string, std::string> listed[] = {{"foo", "1.0.0-1.2.0"},
                                                        {"foo", "2.0.0"},
                                                        {"baz-1.0.0", "1.2.0"},
                                                        {"demo.app", "1.2.0"},
                                                        {"bar.app", "2.0.0"}};
  for (const auto& [id, version] : listed) {
    ManifestFields f;
    f.id = id;
    f.version = version;
    // Imported with force so that the second foo version is accepted over the first.
    auto r = ImportToStore(DefaultEnv(), Package(appFiles(f)), base, true);
    ASSERT_TRUE(r) << id << ": " << r.error().message();
  }

  struct Case {
    std::string id, version;
    bool force;
    std::string refusal;  // empty when the import goes through
  };
  // The two collision cases are refused even with force, each naming the app whose file name it
  // may take.
  const Case cases[] = {
      {"foo-1.0.0", "1.2.0", true,
       "packages/foo-1.0.0-1.2.0.zpa may be a package file of foo; foo-1.0.0 version 1.2.0 "
       "cannot be stored"},
      {"baz", "1.0.0-1.2.0", true,
       "packages/baz-1.0.0-1.2.0.zpa may be a package file of baz-1.0.0; baz version "
       "1.0.0-1.2.0 cannot be stored"},
      {"bar", "1.0.0", false, ""},
      {"foo-bar", "1.0.0", false, ""},
      {"zorva.demo.app", "1.0.0", false,
       "zorva.demo.app is already listed for demo.app; pass --force to replace it"},
      {"zorva.demo.app", "1.0.0", true, ""},
      {"demo.app", "1.3.0", true, ""},
      {"demo.app", "1.2.0", true, ""},
      {"new.app", "1.0.0", false, ""},
  };
  for (const Case& c : cases) {
    const std::string what = c.id + " " + c.version + (c.force ? " --force" : "");
    fs::remove_all(store());
    fs::create_directories(At("store"));
    // A fresh copy of the base store for every case.
    fs::copy(base, store(), fs::copy_options::recursive);
    auto before = Tree(store());
    ManifestFields f;
    f.id = c.id;
    f.version = c.version;
    auto r = ImportToStore(DefaultEnv(), Package(appFiles(f)), store(), c.force);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error().message(), c.refusal) << what;
      EXPECT_EQ(Tree(store()), before) << what;
      continue;
    }
    ASSERT_TRUE(r) << what << ": " << r.error().message();
    auto after = Tree(store());
    // The only files this import may change.
    const std::string own[] = {c.id + ".json", "icons/" + c.id + ".png",
                               "packages/" + c.id + "-" + c.version + ".zpa", "index.json"};
    for (const auto& [name, data] : before) {
      // Every other file must be byte for byte unchanged.
      if (std::find(std::begin(own), std::end(own), name) != std::end(own)) continue;
      EXPECT_EQ(after[name], data) << what << ": " << name;
    }
    // The rows of other store ids stay byte for byte.
    auto otherRows = [&](const std::string& text) {
      auto index = DecodeStoreIndex(text);
      std::vector<std::string> rows;
      if (!index) return rows;
      for (const StoreEntry& row : index->Apps) {
        if (row.ID != r->Entry.ID) rows.push_back(EncodeStoreEntry(row));
      }
      return rows;
    };
    EXPECT_EQ(otherRows(after["index.json"]), otherRows(before["index.json"])) << what;
    // The detail file is the encoded entry followed by a newline.
    EXPECT_EQ(after[c.id + ".json"], EncodeStoreEntry(r->Entry) + "\n") << what;
  }
}

// Each write of an import that fails after the lock is taken leaves no
// temporary file and a store that agrees with itself, for a new app and for
// a new version of a listed one.
TEST_F(ImportTest, FailedWritesLeaveAConsistentStore) {
  // The listed app has no icon, so that the import makes icons/.
  const std::string base = At("base");
  ManifestFields plain;
  plain.icon = "";
  ASSERT_TRUE(ImportToStore(DefaultEnv(), Package(appFiles(plain)), base, false));
  ManifestFields newer;
  newer.version = "1.3.0";
  ManifestFields other;
  other.id = "other.app";
  const std::string newerPackage = Package(appFiles(newer), "newer.zpa");
  const std::string otherPackage = Package(appFiles(other), "other.zpa");
  struct Step {
    const char* what;
    FaultKind kind;
    std::string pathPart;
  };
  // Each fault hits the first matching operation on a path containing the fragment. The fragments
  // pick the staged copy, the icon, the hidden detail file or the hidden index.
  const Step steps[] = {
      {"icons folder", FaultKind::MakeDir, "icons"},
      {"icon create", FaultKind::Create, "/icons/"},
      {"icon write", FaultKind::Write, "/icons/"},
      {"icon sync", FaultKind::Sync, "/icons/"},
      {"icon rename", FaultKind::Rename, "/icons/"},
      {"package create", FaultKind::Create, "store-copy"},
      {"package sync", FaultKind::Sync, "store-copy"},
      {"package close", FaultKind::Close, "store-copy"},
      {"package mode", FaultKind::Chmod, "store-copy"},
      {"package rename", FaultKind::Rename, "store-copy"},
      {"detail write", FaultKind::Write, ".app.json."},
      {"detail rename", FaultKind::Rename, ".app.json."},
      {"index create", FaultKind::Create, ".index.json."},
      {"index write", FaultKind::Write, ".index.json."},
      {"index sync", FaultKind::Sync, ".index.json."},
      {"index close", FaultKind::Close, ".index.json."},
      {"index mode", FaultKind::Chmod, ".index.json."},
      {"index rename", FaultKind::Rename, ".index.json."},
      {"keeping the earlier detail file", FaultKind::Link, ".app.json."},
      {"keeping the earlier index", FaultKind::Link, ".index.json."},
  };
  for (const std::string& package : {newerPackage, otherPackage}) {
    for (const Step& step : steps) {
      const std::string what = std::string(step.what) + " of " + package;
      fs::remove_all(store());
      fs::create_directories(At("store"));
      fs::copy(base, store(), fs::copy_options::recursive);
      Result<StoreImportResult> r = Fail("not run");
      {
        FaultEnv env;
        FaultEnv::Fault& fail = env.Fail(step.kind, 1, EIO, step.pathPart);
        r = ImportToStore(env, package, store(), true);
        // Checked so that each listed step was actually reached.
        EXPECT_TRUE(fail.Fired()) << what;
      }
      ASSERT_FALSE(r) << what;
      // The failure carries the injected errno's text.
      EXPECT_NE(r.error().message().find("input/output error"), std::string::npos)
          << what << ": " << r.error().message();
      expectConsistent(store(), what);
      // Every file is byte for byte what it was (icons/ may have been made).
      auto files = [](std::map<std::string, std::string> tree) {
        // Directories are dropped from the comparison because icons/ may have been made.
        std::erase_if(tree, [](const auto& kv) { return kv.second == "<dir>"; });
        return tree;
      };
      EXPECT_EQ(files(Tree(store())), files(Tree(base))) << what;
    }
  }
}

// A forced import over a listed app with an icon that fails anywhere (a full
// disk as any file is written, a rename refused) changes no file: not the
// icon, not the package file of the same version, not the detail file. Every
// file is staged before the first is put in place, and the ones put in place
// are put back when a later one fails.
TEST_F(ImportTest, FailedForcedImportChangesNoFile) {
  const std::string base = At("base");
  ASSERT_TRUE(ImportToStore(DefaultEnv(), Package(appFiles({}, "\x89PNG old icon")), base, false));
  ManifestFields newer;
  newer.version = "1.3.0";
  ManifestFields sameVersion;
  sameVersion.description = "Other bytes, same version";
  const std::string newerPackage = Package(appFiles(newer, "\x89PNG new icon"), "newer.zpa");
  const std::string samePackage = Package(appFiles(sameVersion, "\x89PNG new icon"), "same.zpa");
  const struct {
    const char* what;
    FaultKind kind;
    int error;
    std::string pathPart;
  } faults[] = {
      {"full disk on the copy", FaultKind::Write, ENOSPC, "store-copy"},
      {"full disk on the icon", FaultKind::Write, ENOSPC, "/icons/"},
      {"full disk on the detail file", FaultKind::Write, ENOSPC, ".app.json."},
      {"full disk on index.json", FaultKind::Write, ENOSPC, ".index.json."},
      {"detail file not renamed", FaultKind::Rename, EIO, ".app.json."},
      {"index.json not renamed", FaultKind::Rename, EIO, ".index.json."},
  };
  // The same-version package targets the listed package file name, so it shows that file is put
  // back too.
  for (const std::string& package : {newerPackage, samePackage}) {
    for (const auto& f : faults) {
      const std::string what = std::string(f.what) + " of " + package;
      fs::remove_all(store());
      fs::create_directories(At("store"));
      fs::copy(base, store(), fs::copy_options::recursive);
      Result<StoreImportResult> r = Fail("not run");
      {
        FaultEnv env;
        FaultEnv::Fault& fail = env.Fail(f.kind, 1, f.error, f.pathPart);
        r = ImportToStore(env, package, store(), true);
        EXPECT_TRUE(fail.Fired()) << what;
      }
      ASSERT_FALSE(r) << what;
      // The whole tree, old icon included, matches the base.
      EXPECT_EQ(Tree(store()), Tree(base)) << what;
      expectConsistent(store(), what);
    }
  }
}

TEST_F(ImportTest, WaitsForTheStoreLock) {
  std::string pkg = Package();
  ASSERT_TRUE(MakeDirs(DefaultEnv(), store()));
  // The test holds the store lock itself.
  auto held = LockDir(DefaultEnv(), store());
  ASSERT_TRUE(held) << held.error().message();
  auto pending = std::async(std::launch::async,
                            [&] { return ImportToStore(DefaultEnv(), pkg, store(), false); });
  // After 300 ms the import is still blocked, and it has written no index.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(JoinPath(store(), "index.json")));
  // Releasing the lock lets the pending import finish.
  ASSERT_TRUE(held->Close());
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(fs::exists(JoinPath(store(), "index.json")));
}

// An import of the same app that takes the lock first wins: the one that was
// waiting checks for the detail file again and writes nothing.
TEST_F(ImportTest, ExistingDetailRecheckedUnderTheLock) {
  std::string pkg = Package();
  ASSERT_TRUE(MakeDirs(DefaultEnv(), store()));
  auto held = LockDir(DefaultEnv(), store());
  ASSERT_TRUE(held) << held.error().message();
  // Counts the import's wait for the lock, which comes once the early check
  // has passed.
  FaultEnv env;
  // Counts lock calls without failing any of them.
  FaultEnv::Fault& lockCalls = env.Count(FaultKind::Lock);
  auto pending =
      std::async(std::launch::async, [&] { return ImportToStore(env, pkg, store(), false); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for up to 20 seconds until the import is waiting for the lock.
  while (lockCalls.Calls() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool reached = lockCalls.Calls() > 0;
  // The detail file appears after the early check but before the lock is granted, so only the
  // recheck under the lock can catch it.
  ASSERT_TRUE(WriteFile(DefaultEnv(), JoinPath(store(), "demo.app.json"), "{}\n"));
  ASSERT_TRUE(held->Close());
  auto r = pending.get();
  // Asserted only after get, so the async import has finished before the test can stop.
  ASSERT_TRUE(reached);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "demo.app.json already exists; pass --force to replace it");
  // packages/, made for the copy, goes again with it.
  auto tree = Tree(store());
  // Only the test's own detail file remains.
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"demo.app.json", "{}\n"}}));
}

TEST(StoreNamesTest, SourceID) {
  EXPECT_EQ(storeSourceID("demo.app"), "zorva.demo.app");
  EXPECT_EQ(storeSourceID("zorva.demo"), "zorva.demo");
  // "zorvax.demo" lacks the "zorva." prefix, dot included, so it gets one.
  EXPECT_EQ(storeSourceID("zorvax.demo"), "zorva.zorvax.demo");
}

}  // namespace
}  // namespace zpa
