// Many packages imported as one change: the store it leaves is the store
// importing them one by one leaves, and a failure anywhere leaves the store
// as it was.
#include <errno.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/import.h"
#include "catalog/import_fixture_test.h"
#include "codec/signature_files.h"
#include "codec/signing.h"
#include "io/fault_env.h"
#include "io/files.h"
#include "trust/trust_policy.h"
#include "verify/package_signature.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using importtest::appFiles;
using importtest::expectConsistent;
using importtest::ImportTest;
using importtest::ManifestFields;

// index.json's time of update, which only says when it was written.
std::map<std::string, std::string> withoutTime(std::map<std::string, std::string> tree) {
  std::string& index = tree["index.json"];
  const size_t at = index.find("\"updatedAt\": \"");
  if (at != std::string::npos) index.erase(at, index.find('"', at + 14) + 1 - at);
  return tree;
}

// The lines `store` prints for an import, so that results compare whole.
std::string reportOf(const StoreImportResult& r) {
  return EncodeStoreEntry(r.Entry) + "\n" + r.IndexPath + " " + r.DetailPath + " " + r.IconPath +
         " " + r.PackagePath + " replaced " + std::to_string(r.Replaced) + " from " +
         std::to_string(r.PreviousSize) + " signature " + r.SignaturePath + " " +
         KeyIdText(r.SignedBy) + " pinned " + std::to_string(r.Pinned);
}

// How many threads an import may read packages on.
enum class Threads { Pinned1, Pinned2, Pinned16, Refused };

class ImportManyTest : public ImportTest {
 protected:
  // A package of app `id` at `version` under the test directory, named
  // after both.
  std::string App(const std::string& id, const std::string& version, bool icon = true,
                  const std::string& description = "A demo app.") {
    ManifestFields f;
    f.id = id;
    f.version = version;
    f.description = description;
    if (!icon) f.icon = "";
    return Package(appFiles(f, "\x89PNG icon of " + id), id + "_" + version + ".zpa");
  }
  // The store `base` copied to a fresh directory `name`.
  std::string CopyOf(const std::string& base, const std::string& name) {
    const std::string copy = At(name);
    fs::remove_all(copy);
    if (fs::exists(base)) fs::copy(base, copy, fs::copy_options::recursive);
    return copy;
  }
  // A trust policy in `store` that lets `key` publish every id.
  void Trust(const std::string& store, const SecretKey& key) {
    TrustPolicy policy;
    policy.Keys.push_back(TrustedKey{key.Public(), {"*"}});
    ASSERT_TRUE(MakeDirs(DefaultEnv(), JoinPath(store, "trust")));
    ASSERT_TRUE(
        WriteFile(DefaultEnv(), JoinPath(store, "trust/policy.json"), TrustPolicyText(policy)));
  }
  void Sign(const std::string& package, const SecretKey& key) {
    Result<SignedPackage> signed_ = SignPackage(DefaultEnv(), package, key);
    ASSERT_TRUE(signed_) << signed_.error().message();
  }
};

// A few packages imported in one call leave every file byte for byte as
// importing them one by one does (but for index.json's time), and each
// result says what `store` says for its package: new apps, a new version of
// a listed app and the same version again under --force, an app that takes
// over the store id another package id is listed under, an app without an
// icon; and in a store with a trust policy, signed packages, one of an app
// already pinned and two pinned by this call. Whatever the threads.
TEST_F(ImportManyTest, SameStoreAsImportingOneByOne) {
  Result<SecretKey> key = GenerateKey(DefaultEnv());
  ASSERT_TRUE(key) << key.error().message();

  const std::string plain = At("plain");
  ASSERT_TRUE(ImportToStore(DefaultEnv(), App("demo.app", "1.2.0"), plain, false));
  ASSERT_TRUE(ImportToStore(DefaultEnv(), App("other.app", "1.0.0", false), plain, false));
  ASSERT_TRUE(ImportToStore(DefaultEnv(), App("same.app", "1.0.0"), plain, false));

  const std::string trusted = At("trusted");
  Trust(trusted, *key);
  const std::string pinnedApp = App("demo.app", "1.1.0");
  Sign(pinnedApp, *key);
  ASSERT_TRUE(ImportToStore(DefaultEnv(), pinnedApp, trusted, false));

  std::vector<std::string> signedPackages = {App("fresh.app", "1.0.0"), App("demo.app", "1.4.0"),
                                             App("third.app", "3.0.0")};
  for (const std::string& p : signedPackages) Sign(p, *key);

  struct Case {
    const char* what;
    std::string base;
    std::vector<std::string> packages;
    bool force;
  };
  const Case cases[] = {
      {"new apps into an empty store",
       At("none"),
       {App("b.app", "1.0.0"), App("a.app", "0.1.0", false), App("c.app", "2.0.0")},
       false},
      {"new versions and new apps under --force",
       plain,
       {App("new.app", "1.0.0"), App("demo.app", "1.3.0"), App("zorva.other.app", "2.0.0"),
        App("same.app", "1.0.0", true, "Other bytes, same version"), App("a.app", "0.1.0", false)},
       true},
      {"signed under a trust policy", trusted, signedPackages, true},
  };
  const Threads threads[] = {Threads::Pinned1, Threads::Pinned2, Threads::Pinned16,
                             Threads::Refused};
  for (const Case& c : cases) {
    const std::string oneByOne = CopyOf(c.base, "one-by-one");
    std::vector<std::string> want;
    for (const std::string& p : c.packages) {
      Result<StoreImportResult> r = ImportToStore(DefaultEnv(), p, oneByOne, c.force);
      ASSERT_TRUE(r) << c.what << ": " << p << ": " << r.error().message();
      // The paths in the results are the store's own.
      want.push_back(reportOf(*r));
    }
    for (Threads t : threads) {
      const std::string what =
          std::string(c.what) + " on threads " + std::to_string(static_cast<int>(t));
      const std::string together = CopyOf(c.base, "together");
      FaultEnv env;
      if (t == Threads::Pinned1) env.PinCores(1);
      if (t == Threads::Pinned2) env.PinCores(2);
      if (t == Threads::Pinned16) env.PinCores(16);
      if (t == Threads::Refused) env.RefuseThreads();
      Result<std::vector<StoreImportResult>> r =
          ImportManyToStore(env, c.packages, together, c.force);
      ASSERT_TRUE(r) << what << ": " << r.error().message();
      ASSERT_EQ(r->size(), want.size()) << what;
      for (size_t i = 0; i < want.size(); ++i) {
        std::string got = reportOf((*r)[i]);
        // The same names, in another directory.
        for (size_t at; (at = got.find(together)) != std::string::npos;) {
          got.replace(at, together.size(), oneByOne);
        }
        EXPECT_EQ(got, want[i]) << what << ": " << c.packages[i];
      }
      EXPECT_EQ(withoutTime(Tree(together)), withoutTime(Tree(oneByOne))) << what;
      expectConsistent(together, what);
    }
  }
}

// One call writes nothing when any package fails, or when the packages fail
// together: the first failure in the order given is the call's, after the
// path of its package as given; index.json's own failure, and a call that
// names no package or no store, name none. Into an existing store and into
// one the call would make.
TEST_F(ImportManyTest, AnyFailureWritesNothing) {
  const std::string base = At("base");
  ASSERT_TRUE(ImportToStore(DefaultEnv(), App("demo.app", "1.2.0"), base, false));
  ASSERT_TRUE(ImportToStore(DefaultEnv(), App("foo", "2.0.0"), base, false));
  const std::string damaged = At("damaged");
  fs::copy(base, damaged, fs::copy_options::recursive);
  ASSERT_TRUE(WriteFile(DefaultEnv(), JoinPath(damaged, "index.json"), "{\"apps\": 3}"));

  const std::string good = App("good.app", "1.0.0");
  const std::string other = App("other.app", "1.0.0");
  ManifestFields noStore;
  noStore.id = "nostore.app";
  noStore.store = "";
  const std::string noStorePackage = Package(appFiles(noStore), "nostore.zpa");
  const std::string broken = At("broken.zpa");
  ASSERT_TRUE(WriteFile(DefaultEnv(), broken, "not a package"));
  const std::string demoNewer = App("demo.app", "1.3.0");
  const std::string zorvaGood = App("zorva.good.app", "2.0.0");
  const std::string zorvaDemo = App("zorva.demo.app", "1.0.0");
  const std::string fooShared = App("foo-1.0.0", "1.2.0");
  const std::string baz = App("baz-1.0.0", "1.2.0");
  const std::string bazShared = App("baz", "1.0.0-1.2.0");

  struct Case {
    const char* what;
    std::string store;
    std::vector<std::string> packages;
    bool force;
    std::string message;  // exact, or a prefix when it ends in "*"
  };
  const Case cases[] = {
      {"a broken package among good ones",
       base,
       {good, broken, other},
       false,
       broken + ": open gzip stream: *"},
      {"the first of two failures in the order given",
       base,
       {good, noStorePackage, broken},
       true,
       noStorePackage + ": manifest.json has no store section; *"},
      {"a package that is not there",
       base,
       {good, "  " + At("none.zpa")},
       false,
       At("none.zpa") + ": open " + At("none.zpa") + ": no such file or directory"},
      {"a blank path", base, {good, " "}, false, "package path is required"},
      {"one app twice",
       base,
       {good, other, good},
       false,
       good + ": zorva.good.app is also in " + good + "; give each app once"},
      {"one store id from two package ids",
       base,
       {good, zorvaGood},
       true,
       zorvaGood + ": zorva.good.app is also in " + good + "; give each app once"},
      {"a listed app without --force",
       base,
       {good, demoNewer},
       false,
       demoNewer + ": demo.app.json already exists; pass --force to replace it"},
      {"a store id listed for another package id",
       base,
       {good, zorvaDemo},
       false,
       zorvaDemo + ": zorva.demo.app is already listed for demo.app; pass --force to replace it"},
      {"a package file name a listed app may own",
       base,
       {good, fooShared},
       true,
       fooShared + ": packages/foo-1.0.0-1.2.0.zpa may be a package file of foo; foo-1.0.0 "
                   "version 1.2.0 cannot be stored"},
      {"a package file name an earlier package may own",
       base,
       {baz, good, bazShared},
       true,
       bazShared + ": packages/baz-1.0.0-1.2.0.zpa may be a package file of baz-1.0.0; baz "
                   "version 1.0.0-1.2.0 cannot be stored"},
      {"a damaged index",
       damaged,
       {good, other},
       true,
       "decode index.json: cannot decode number into array field \"apps\""},
      {"no store directory", " ", {good}, false, "store directory is required"},
      {"no package", base, {}, false, "no package to import"},
      {"a broken package into a new store",
       At("new/store"),
       {good, broken},
       false,
       broken + ": open gzip stream: *"},
      {"one app twice into a new store",
       At("new/store"),
       {good, good},
       false,
       good + ": zorva.good.app is also in " + good + "; give each app once"},
  };
  for (const Case& c : cases) {
    const auto before = Tree(c.store);
    const bool existed = fs::exists(At("new"));
    Result<std::vector<StoreImportResult>> r =
        ImportManyToStore(DefaultEnv(), c.packages, c.store, c.force);
    ASSERT_FALSE(r) << c.what;
    const std::string& message = r.error().message();
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 1)))
          << c.what << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.what;
    }
    EXPECT_EQ(Tree(c.store), before) << c.what;
    EXPECT_EQ(fs::exists(At("new")), existed) << c.what;
  }
}

// A store with a trust policy takes only packages signed by a key it trusts:
// one unsigned package, or one signed by a stranger, fails the call naming
// it, and nothing is written, not even the pins of the good ones.
TEST_F(ImportManyTest, UnsignedPackageUnderATrustPolicyWritesNothing) {
  Result<SecretKey> key = GenerateKey(DefaultEnv());
  Result<SecretKey> stranger = GenerateKey(DefaultEnv());
  ASSERT_TRUE(key && stranger);
  const std::string store = At("trusted");
  Trust(store, *key);
  const std::string good = App("good.app", "1.0.0");
  Sign(good, *key);
  const std::string unsigned_ = App("plain.app", "1.0.0");
  const std::string strangers = App("odd.app", "1.0.0");
  Sign(strangers, *stranger);
  const std::pair<std::string, std::string> cases[] = {
      {unsigned_, unsigned_ + ": plain.app: the package is not signed (no " + unsigned_ +
                      ".minisig); this store takes only packages signed by a key it trusts"},
      {strangers, strangers + ": odd.app: signed by key " + KeyIdText(stranger->Public().Id) +
                      ", which this store does not trust"},
  };
  for (const auto& [bad, message] : cases) {
    const auto before = Tree(store);
    Result<std::vector<StoreImportResult>> r =
        ImportManyToStore(DefaultEnv(), {good, bad}, store, false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(Tree(store), before) << bad;
  }
}

// A failure while the call writes (a full disk on any file, a rename
// refused, the earlier file not kept for the undo), on the first file of its
// kind or on one in the middle of the call, leaves every file of the store
// as it was and no temporary file: into a store that lists some of the apps
// (with --force), on every thread the Env gives and on the caller alone.
TEST_F(ImportManyTest, AFailedWriteLeavesTheStoreAsItWas) {
  Result<SecretKey> key = GenerateKey(DefaultEnv());
  ASSERT_TRUE(key);
  const std::string base = At("base");
  Trust(base, *key);
  const std::string listed = App("demo.app", "1.2.0");
  Sign(listed, *key);
  ASSERT_TRUE(ImportToStore(DefaultEnv(), listed, base, false));
  std::vector<std::string> packages;
  for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
           {"a.app", "1.0.0"}, {"demo.app", "1.2.0"}, {"b.app", "1.0.0"}, {"c.app", "1.0.0"}}) {
    packages.push_back(App(id, version, true, "Bytes of " + id + " in this call"));
    Sign(packages.back(), *key);
  }
  struct Fault {
    const char* what;
    FaultKind kind;
    int error;
    std::string pathPart;
    bool once = false;  // a call that makes one such file (or keeps one)
  };
  const Fault faults[] = {
      {"full disk on a copy", FaultKind::Write, ENOSPC, "store-copy"},
      {"a copy not synced", FaultKind::Sync, EIO, "store-copy"},
      {"a copy not named", FaultKind::Chmod, EIO, "store-copy"},
      {"full disk on an icon", FaultKind::Write, ENOSPC, "/icons/"},
      {"full disk on a detail file", FaultKind::Write, ENOSPC, ".app.json."},
      {"a detail file not synced", FaultKind::Sync, EIO, ".app.json."},
      {"full disk on a published signature", FaultKind::Write, ENOSPC, ".minisig."},
      {"full disk on the pins", FaultKind::Write, ENOSPC, ".policy.json.", true},
      {"full disk on index.json", FaultKind::Write, ENOSPC, ".index.json.", true},
      {"index.json not synced", FaultKind::Sync, EIO, ".index.json.", true},
      {"a copy not renamed", FaultKind::Rename, EIO, "store-copy"},
      {"an icon not renamed", FaultKind::Rename, EIO, "/icons/"},
      {"a detail file not renamed", FaultKind::Rename, EIO, ".app.json."},
      {"the pins not renamed", FaultKind::Rename, EIO, ".policy.json.", true},
      {"index.json not renamed", FaultKind::Rename, EIO, ".index.json.", true},
      {"the earlier detail file not kept", FaultKind::Link, EIO, ".app.json.", true},
      {"the earlier index.json not kept", FaultKind::Link, EIO, ".index.json.", true},
  };
  for (const Fault& f : faults) {
    for (int nth : {1, 3}) {
      if (nth == 3 && f.once) continue;
      for (bool threads : {true, false}) {
        const std::string what = std::string(f.what) + " #" + std::to_string(nth) +
                                 (threads ? " on threads" : " on the caller");
        const std::string store = CopyOf(base, "store");
        Result<std::vector<StoreImportResult>> r = Fail("not run");
        {
          FaultEnv env;
          env.PinCores(2);
          env.RefuseThreads(!threads);
          FaultEnv::Fault& fault = env.Fail(f.kind, nth, f.error, f.pathPart);
          r = ImportManyToStore(env, packages, store, true);
          EXPECT_TRUE(fault.Fired()) << what;
        }
        ASSERT_FALSE(r) << what;
        EXPECT_NE(r.error().message().find(f.error == ENOSPC ? "no space left on device"
                                                             : "input/output error"),
                  std::string::npos)
            << what << ": " << r.error().message();
        EXPECT_EQ(Tree(store), Tree(base)) << what;
        expectConsistent(store, what);
      }
    }
  }
}

// Progress counts the bytes of every package once, up to their total, in
// calls that never go back.
TEST_F(ImportManyTest, ProgressOfEveryPackage) {
  std::vector<std::string> packages;
  int64_t total = 0;
  for (const char* id : {"a.app", "b.app", "c.app", "d.app", "e.app"}) {
    packages.push_back(App(id, "1.0.0"));
    total += static_cast<int64_t>(fs::file_size(packages.back()));
  }
  std::vector<std::pair<int64_t, int64_t>> calls;
  FaultEnv env;
  env.PinCores(2);
  auto r = ImportManyToStore(env, packages, store(), false,
                             [&](int64_t done, int64_t all) { calls.emplace_back(done, all); });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(total, total));
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
}

// The call waits for the store's lock, and judges the packages again once it
// holds it: a detail file that another import wrote meanwhile refuses the
// call, which then writes nothing.
TEST_F(ImportManyTest, JudgedAgainUnderTheStoreLock) {
  const std::vector<std::string> packages = {App("a.app", "1.0.0"), App("b.app", "1.0.0")};
  ASSERT_TRUE(MakeDirs(DefaultEnv(), store()));
  auto held = LockDir(DefaultEnv(), store());
  ASSERT_TRUE(held) << held.error().message();
  FaultEnv env;
  FaultEnv::Fault& lockCalls = env.Count(FaultKind::Lock);
  auto pending = std::async(std::launch::async,
                            [&] { return ImportManyToStore(env, packages, store(), false); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lockCalls.Calls() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool reached = lockCalls.Calls() > 0;
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_TRUE(WriteFile(DefaultEnv(), JoinPath(store(), "b.app.json"), "{}\n"));
  ASSERT_TRUE(held->Close());
  auto r = pending.get();
  ASSERT_TRUE(reached);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            packages[1] + ": b.app.json already exists; pass --force to replace it");
  EXPECT_EQ(Tree(store()), (std::map<std::string, std::string>{{"b.app.json", "{}\n"}}));
}

}  // namespace
}  // namespace zpa
