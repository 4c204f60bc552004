// catalog check --url against a web server of the test's own: a map from
// path to answer, served through the Fetcher seam, lies included. The store
// is laid out on disk as imports leave it, so that the check of the
// directory and the check over HTTP can be held to the same lines.
#include "catalog/remote_check.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_fixture_test.h"
#include "catalog/import.h"
#include "codec/blake2b.h"
#include "codec/sha256.h"
#include "codec/signature_files.h"
#include "codec/signing.h"
#include "io/fault_env.h"
#include "store/detail_file.h"
#include "trust/snapshot.h"
#include "trust/snapshot_check.h"
#include "trust/snapshot_sign.h"
#include "trust/trust_policy.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

constexpr std::string_view kBase = "http://store.test/apps/";

// A web server that answers each path below kBase as `answers` says, and
// any other with a 404. It keeps the contract of the libcurl fetcher: only
// a 200 body reaches the sink, and a 200 body over the size limit fails the
// fetch.
class MapFetcher : public Fetcher {
 public:
  struct Answer {
    long Status = 200;
    std::string Body;     // with status 200
    std::string Failure;  // when set, the fetch itself fails so (a timeout, a reset)
  };

  Result<FetchResponse> Get(const std::string& url, Sink& body,
                            const FetchLimits& limits) override {
    EXPECT_TRUE(url.starts_with(kBase)) << url;
    const std::string path = url.substr(kBase.size());
    asked.push_back(path);
    limit[path] = limits.MaxBytes;
    auto found = answers.find(path);
    if (found == answers.end()) return FetchResponse{404, 0};
    const Answer& answer = found->second;
    if (!answer.Failure.empty()) return Fail(answer.Failure);
    if (answer.Status != 200) return FetchResponse{answer.Status, 0};
    const auto size = static_cast<int64_t>(answer.Body.size());
    if (size > limits.MaxBytes) {
      return Fail("larger than " + std::to_string(limits.MaxBytes) + " bytes");
    }
    if (Status s = body.Write(answer.Body); !s) return Fail(s.error());
    return FetchResponse{200, size};
  }

  int Times(const std::string& path) const {
    return static_cast<int>(std::count(asked.begin(), asked.end(), path));
  }

  std::map<std::string, Answer> answers;  // by the URL's path below kBase
  std::vector<std::string> asked;         // in order
  std::map<std::string, int64_t> limit;   // the size limit of the last ask
};

constexpr std::string_view kDemoPackage = "packages/demo.app-1.0.0.zpa";
constexpr std::string_view kDemoIcon = "icons/demo.app.png";

class RemoteCheckTest : public CatalogStore {
 protected:
  void SetUp() override {
    CatalogStore::SetUp();
    AddApp("demo.app", "1.0.0");
    AddApp("other.app", "2.0.0", /*icon=*/false);
  }

  // The server answers with every file of the store directory as it is now.
  void Serve() {
    server_.answers.clear();
    for (auto& [path, data] : Snapshot()) server_.answers[path].Body = std::move(data);
  }
  // catalog check --url of the served store (its URL without the final "/").
  CatalogCheck CheckServed(const CheckOptions& options = {}) {
    Result<CatalogCheck> check =
        CheckRemoteStore(DefaultEnv(), server_, kBase.substr(0, kBase.size() - 1), options);
    EXPECT_TRUE(check) << check.error().message();
    return check ? *check : CatalogCheck{};
  }
  std::string Demo(std::string_view line) const { return "zorva.demo.app: " + std::string(line); }
  // The key of the store or of its author, made once for the test.
  const SecretKey& Key() {
    if (!key_) {
      Result<SecretKey> key = GenerateKey(DefaultEnv());
      EXPECT_TRUE(key);
      key_.emplace(std::move(*key));
    }
    return *key_;
  }

  MapFetcher server_;
  std::optional<SecretKey> key_;
};

std::string digestOf(std::string_view data) { return HexDigest(Sha256Of(data)); }

// Every judgement of a row is one over a directory and over HTTP: the same
// damage gives the same lines, word for word.
TEST_F(RemoteCheckTest, DirectoryAndServerGiveTheSameLines) {
  const std::string package(kDemoPackage);
  const std::string listed = digestOf("package demo.app 1.0.0");
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"a sound store", [] {}, {}},
      {"package shorter than recorded",
       [&] { Put(package, "short"); },
       {Demo("package file " + package + " has 5 bytes, the detail file says 22")}},
      {"package of the recorded size with other bytes",
       [&] { Put(package, "package demo.app 1.0.1"); },
       {Demo("package file " + package + " has SHA-256 " + digestOf("package demo.app 1.0.1") +
             ", the detail file says " + listed)}},
      {"package missing",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(package))); },
       {Demo("package file " + package + " is missing")}},
      {"icon missing",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(kDemoIcon))); },
       {Demo("icon icons/demo.app.png is missing")}},
      {"detail file missing",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("demo.app.json"))); },
       {Demo("detail file demo.app.json is missing")}},
      {"detail file against the entry rules",
       [&] { EditDetail("demo.app.json", [](StoreEntry& e) { e.Package->Size = 0; }); },
       {Demo("detail file demo.app.json: package size must be positive")}},
      {"row and detail file disagree",
       [&] { index_.Apps[0].Name = "Another name"; },
       {Demo("detail file demo.app.json disagrees with the row on name")}},
      {"row naming no detail file",
       [&] { index_.Apps[0].Detail.clear(); },
       {Demo("the row names no detail file")}},
      {"store id listed twice",
       [&] { index_.Apps.push_back(index_.Apps[0]); },
       {Demo("listed twice")}},
      {"store id listed three times, apart",
       [&] {
         index_.Apps.push_back(index_.Apps[0]);
         std::swap(index_.Apps[0], index_.Apps[1]);
         index_.Apps.push_back(index_.Apps[1]);
       },
       {Demo("listed twice"), Demo("listed twice")}},
      {"two rows naming one short package",
       [&] {
         EditDetail("other.app.json",
                    [&](StoreEntry& e) { e.Package = StorePackageRef{package, listed, 22}; });
         Put(package, "short");
       },
       {Demo("package file " + package + " has 5 bytes, the detail file says 22"),
        "zorva.other.app: package file " + package + " has 5 bytes, the detail file says 22"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    c.damage();
    WriteIndex();
    Serve();
    EXPECT_EQ(Check().Problems, c.problems);
    server_.asked.clear();
    CatalogCheck served = CheckServed();
    EXPECT_EQ(served.Problems, c.problems);
    EXPECT_EQ(served.Apps, static_cast<int64_t>(index_.Apps.size()));
    // However many rows name a package, it is fetched once.
    EXPECT_LE(server_.Times(package), 1);
  }
}

// What only a server can do wrong, each lie one line naming the file.
TEST_F(RemoteCheckTest, EachLieOfTheServerIsOneLine) {
  WriteIndex();
  const std::string package(kDemoPackage);
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, MapFetcher::Answer>&)> lie;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"a package longer than its size: the fetch stops at the size",
       [&](auto& a) { a[package].Body += "x"; },
       {Demo("package file " + package + ": larger than 22 bytes")}},
      {"a 404 for a listed package",
       [&](auto& a) { a[package].Status = 404; },
       {Demo("package file " + package + " is missing")}},
      {"a 410 for a detail file",
       [](auto& a) { a["demo.app.json"].Status = 410; },
       {Demo("detail file demo.app.json is missing")}},
      {"a 500 for a package",
       [&](auto& a) { a[package].Status = 500; },
       {Demo("package file " + package + ": the server answered HTTP status 500")}},
      {"a redirect that was not followed",
       [](auto& a) { a[std::string(kDemoIcon)].Status = 302; },
       {Demo("icon icons/demo.app.png: the server answered HTTP status 302")}},
      {"a fetch that fails",
       [](auto& a) { a["demo.app.json"].Failure = "Operation timed out after 3001 milliseconds"; },
       {Demo("detail file demo.app.json: Operation timed out after 3001 milliseconds")}},
      {"a detail file over the limit",
       [](auto& a) { a["demo.app.json"].Body = std::string(kDetailFileMax + 1, ' '); },
       {Demo("detail file demo.app.json: larger than " + std::to_string(kDetailFileMax) +
             " bytes")}},
      {"an icon over the limit",
       [](auto& a) { a[std::string(kDemoIcon)].Body = std::string(kIconFileMax + 1, 'i'); },
       {Demo("icon icons/demo.app.png: larger than " + std::to_string(kIconFileMax) + " bytes")}},
      {"no index.json", [](auto& a) { a.erase("index.json"); }, {"index.json is missing"}},
      {"an index.json that does not decode",
       [](auto& a) { a["index.json"].Body = "{\"apps\": [\n  {\"id\": \"zorva.x\"} {}]}"; },
       {"decode index.json: invalid character '{' after array element at line 2, column 21"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve();
    c.lie(server_.answers);
    EXPECT_EQ(CheckServed().Problems, c.problems);
  }
}

// A detail file whose fetch fails is asked for once, whatever the passes
// over the rows: a server that stalls is waited on once.
TEST_F(RemoteCheckTest, AFailedDetailFileIsAskedForOnce) {
  WriteIndex();
  Serve();
  server_.answers["demo.app.json"].Failure = "Operation timed out after 3001 milliseconds";
  CheckOptions options;
  options.progress = [](int64_t, int64_t) {};
  EXPECT_EQ(CheckServed(options).Problems,
            std::vector<std::string>{
                Demo("detail file demo.app.json: Operation timed out after 3001 milliseconds")});
  EXPECT_EQ(server_.Times("demo.app.json"), 1);
}

// A server that does not answer for index.json is asked nothing more.
TEST_F(RemoteCheckTest, AnIndexThatFailsEndsTheCheck) {
  WriteIndex();
  for (long status : {500L, 301L, 403L}) {
    Serve();
    server_.answers["index.json"].Status = status;
    server_.asked.clear();
    EXPECT_EQ(CheckServed().Problems,
              std::vector<std::string>{"index.json: the server answered HTTP status " +
                                       std::to_string(status)});
    EXPECT_EQ(server_.asked, std::vector<std::string>{"index.json"});
  }
}

// A row or detail file cannot send the check above the store, to another
// host or to the snapshot: such a path is a problem and is never asked for.
TEST_F(RemoteCheckTest, PathsOutsideTheStoreAreNeverFetched) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string problem;
    std::string unasked;  // as it would be asked for
  };
  const Case cases[] = {
      {"detail above the store", [&] { index_.Apps[0].Detail = "../demo.app.json"; },
       Demo("detail file \"../demo.app.json\" is not a path within the store"), "../demo.app.json"},
      {"detail on another host", [&] { index_.Apps[0].Detail = "//evil.example/demo.app.json"; },
       Demo("detail file \"//evil.example/demo.app.json\" is not a path within the store"),
       "//evil.example/demo.app.json"},
      {"detail at the root of the server", [&] { index_.Apps[0].Detail = "/demo.app.json"; },
       Demo("detail file \"/demo.app.json\" is not a path within the store"), "/demo.app.json"},
      {"package named with a line break",
       [&] {
         EditDetail("demo.app.json",
                    [](StoreEntry& e) { e.Package->Path = "packages/demo\n.zpa"; });
       },
       Demo("package file \"packages/demo\\n.zpa\" is not a path within the store"),
       "packages/demo%0A.zpa"},
      {"icon named with a tab",
       [&] {
         EditDetail("demo.app.json", [](StoreEntry& e) { e.Icon = "icons/demo\t.png"; });
         index_.Apps[0].Icon = "icons/demo\t.png";
       },
       Demo("icon \"icons/demo\\t.png\" is not a path within the store"), "icons/demo%09.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    c.damage();
    WriteIndex();
    Serve();
    server_.asked.clear();
    EXPECT_EQ(CheckServed().Problems, std::vector<std::string>{c.problem});
    EXPECT_EQ(server_.Times(c.unasked), 0);
  }
}

// Each fetch is bounded by what the file may hold: a package by its
// recorded size, a detail file and an icon by their limits; and a path is
// asked for percent-encoded.
TEST_F(RemoteCheckTest, FetchesAreLimitedAndEncoded) {
  EditDetail("demo.app.json", [](StoreEntry& e) { e.Icon = "icons/demo app.png"; });
  ASSERT_TRUE(Rename(DefaultEnv(), In(kDemoIcon), In("icons/demo app.png")));
  index_.Apps[0].Icon = "icons/demo app.png";
  WriteIndex();
  Serve();
  server_.answers["icons/demo%20app.png"] = server_.answers["icons/demo app.png"];
  server_.answers.erase("icons/demo app.png");

  EXPECT_EQ(CheckServed().Problems, std::vector<std::string>{});
  EXPECT_EQ(server_.limit["demo.app.json"], kDetailFileMax);
  EXPECT_EQ(server_.limit[std::string(kDemoPackage)], 22);
  EXPECT_EQ(server_.limit["packages/other.app-2.0.0.zpa"], 23);
  EXPECT_EQ(server_.limit["icons/demo%20app.png"], kIconFileMax);
  EXPECT_EQ(server_.limit["trust/policy.json"], static_cast<int64_t>(kPolicyFileMax));
  EXPECT_EQ(server_.limit["trust/snapshot.json"], static_cast<int64_t>(kSnapshotMax));
}

// The progress counts package bytes towards the recorded size of every
// listed package, each once, over a directory and over HTTP alike.
TEST_F(RemoteCheckTest, ProgressCountsEachPackageOnce) {
  AddApp("third.app", "3.0.0", /*icon=*/false);
  // third.app's detail file names demo.app's package.
  EditDetail("third.app.json", [](StoreEntry& e) {
    e.Package = StorePackageRef{std::string(kDemoPackage), digestOf("package demo.app 1.0.0"), 22};
  });
  WriteIndex();
  Serve();
  using Calls = std::vector<std::pair<int64_t, int64_t>>;
  const Calls want = {{22, 45}, {45, 45}};
  for (bool overHttp : {false, true}) {
    SCOPED_TRACE(overHttp ? "over HTTP" : "directory");
    Calls calls;
    CheckOptions options;
    options.progress = [&](int64_t done, int64_t total) { calls.emplace_back(done, total); };
    if (overHttp) {
      EXPECT_EQ(CheckServed(options).Problems, std::vector<std::string>{});
    } else {
      ASSERT_TRUE(CheckCatalog(DefaultEnv(), store_, options));
    }
    EXPECT_EQ(calls, want);
  }
}

// With a trust policy, each package's published signature is fetched and
// judged against the key its app is pinned to.
class RemoteSignatureTest : public RemoteCheckTest {
 protected:
  void SetUp() override {
    RemoteCheckTest::SetUp();
    Key();
    TrustPolicy policy;
    policy.Keys.push_back(TrustedKey{key_->Public(), {"*"}});
    policy.Pins["zorva.demo.app"] = PinTo(key_->Public());
    policy.Pins["zorva.other.app"] = PinTo(key_->Public());
    Put("trust/policy.json", TrustPolicyText(policy));
    for (const StoreEntry& row : index_.Apps) {
      const std::string package = "packages/" + row.PackageID + "-" + row.Version + ".zpa";
      SignAs(*key_, package);
    }
    WriteIndex();
  }
  // Publishes a signature by `key` of the package file as it is now.
  void SignAs(const SecretKey& key, const std::string& package) {
    Blake2b512 hash;
    hash.Update(*ReadFile(DefaultEnv(), In(package)));
    Result<Signature> sig = SignDigest(key, hash.Finish(), "test", "signature from test key");
    ASSERT_TRUE(sig) << sig.error().message();
    Put(package + std::string(kSignatureSuffix), SignatureText(*sig));
  }
};

TEST_F(RemoteSignatureTest, SignaturesJudgedAlikeOverADirectoryAndHttp) {
  const std::string package(kDemoPackage);
  const std::string signature = package + std::string(kSignatureSuffix);
  Result<SecretKey> stranger = GenerateKey(DefaultEnv());
  ASSERT_TRUE(stranger);
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"every package signed", [] {}, {}},
      {"no signature",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(signature))); },
       {Demo("package file " + package + " has no signature " + signature)}},
      {"signed by a key the app is not pinned to",
       [&] { SignAs(*stranger, package); },
       {Demo("signature " + signature + " is made by key " + KeyIdText(stranger->Public().Id) +
             ", but the app is pinned to key " + KeyIdText(key_->Public().Id))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    c.damage();
    Serve();
    EXPECT_EQ(Check().Problems, c.problems);
    EXPECT_EQ(CheckServed().Problems, c.problems);
  }
}

// A server that did not give a package is asked nothing more about it; a
// directory still judges the signature's key.
TEST_F(RemoteSignatureTest, AnUnreadPackagesSignatureIsLeftAloneOverHttp) {
  const std::string package(kDemoPackage);
  const std::string signature = package + std::string(kSignatureSuffix);
  ASSERT_TRUE(Remove(DefaultEnv(), In(package)));
  ASSERT_TRUE(Remove(DefaultEnv(), In(signature)));
  Serve();
  const std::string missing = Demo("package file " + package + " is missing");
  EXPECT_EQ(Check().Problems,
            (std::vector<std::string>{
                missing, Demo("package file " + package + " has no signature " + signature)}));
  server_.asked.clear();
  EXPECT_EQ(CheckServed().Problems, std::vector<std::string>{missing});
  EXPECT_EQ(server_.Times(signature), 0);
}

// --quick reads no package, so a signature is judged as far as it can be
// without the bytes: it is there, parses and is made by the pinned key. One
// by that key over other bytes is found only by the full check. Over HTTP a
// package's size is known only by fetching it: --quick is refused there.
TEST_F(RemoteSignatureTest, QuickJudgesTheSignaturesKeyWithoutThePackage) {
  const std::string package(kDemoPackage);
  const std::string signature = package + std::string(kSignatureSuffix);
  Result<SecretKey> stranger = GenerateKey(DefaultEnv());
  ASSERT_TRUE(stranger);
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> full;
    std::vector<std::string> quick;
  };
  const std::string none = Demo("package file " + package + " has no signature " + signature);
  const std::string strangers =
      Demo("signature " + signature + " is made by key " + KeyIdText(stranger->Public().Id) +
           ", but the app is pinned to key " + KeyIdText(key_->Public().Id));
  const std::string unparsed =
      Demo("signature " + signature + ": " + In(signature) + ": 1 lines, a signature file has 4");
  const Case cases[] = {
      {"every package signed", [] {}, {}, {}},
      {"no signature", [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(signature))); }, {none}, {none}},
      {"signed by a key the app is not pinned to",
       [&] { SignAs(*stranger, package); },
       {strangers},
       {strangers}},
      {"a signature that does not parse",
       [&] { Put(signature, "not a signature\n"); },
       {unparsed},
       {unparsed}},
      {"signed by the pinned key over other bytes",
       [&] {
         const std::string kept = *ReadFile(DefaultEnv(), In(package));
         Put(package, "package demo.app 1.0.1");
         SignAs(*key_, package);
         Put(package, kept);
       },
       {Demo(signature + ": the signature does not match the file")},
       {}},
  };
  CheckOptions quick;
  quick.quick = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    c.damage();
    EXPECT_EQ(Check().Problems, c.full);
    EXPECT_EQ(Check(quick).Problems, c.quick);
  }
  Serve();
  Result<CatalogCheck> served =
      CheckRemoteStore(DefaultEnv(), server_, kBase.substr(0, kBase.size() - 1), quick);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message(), "--quick works on a store directory, not with --url");
  EXPECT_TRUE(server_.asked.empty());
}

// A store signed as catalog sign signs it, checked with its key.
class RemoteSnapshotTest : public RemoteCheckTest {
 protected:
  void SetUp() override {
    RemoteCheckTest::SetUp();
    Key();
    WriteIndex();
    Put("extra.txt", "served, listed, named by no row");
    Put(std::string(kDemoPackage) + ".minisig", "a signature's place");
    SignStore();
  }
  void SignStore() {
    Result<SignedSnapshot> signed_ = SignSnapshot(DefaultEnv(), store_, *key_);
    ASSERT_TRUE(signed_) << signed_.error().message();
  }
  // The bin of demo.app, decoded, given to `edit` and written back.
  template <typename F>
  void EditBin(F edit) {
    Result<SnapshotBin> bin = ParseSnapshotBin(*ReadFile(DefaultEnv(), In(kDemoBin)), kDemoBinNo);
    ASSERT_TRUE(bin) << bin.error().message();
    edit(*bin);
    Put(kDemoBin, SnapshotBinText(*bin));
  }
  // The trust files of the store as they are now.
  std::map<std::string, std::string> Trust() const {
    std::map<std::string, std::string> files;
    for (auto& [path, data] : Snapshot()) {
      if (path.starts_with("trust/")) files[path] = data;
    }
    return files;
  }

  static inline const int kDemoBinNo = BinOf("zorva.demo.app");
  static inline const std::string kDemoBin = BinPath(kDemoBinNo);
};

// Every problem starts with the prefix of its place in `prefixes`, and
// there are as many.
void ExpectLines(const std::vector<std::string>& problems,
                 const std::vector<std::string>& prefixes) {
  bool match = problems.size() == prefixes.size();
  for (size_t i = 0; match && i < prefixes.size(); ++i) {
    match = problems[i].starts_with(prefixes[i]);
  }
  std::string got;
  for (const std::string& p : problems) got += p + "\n";
  std::string want;
  for (const std::string& p : prefixes) want += p + "...\n";
  EXPECT_TRUE(match) << "got:\n" << got << "want:\n" << want;
}

// The chain from the signed top file down to each app's files: the same
// damage gives the same lines over a directory and over HTTP, but for what
// only a listing of the directory can find.
TEST_F(RemoteSnapshotTest, TheChainIsFollowedAlikeOverADirectoryAndHttp) {
  const std::string ifYours =
      " (if you changed the store yourself, run zpapack catalog sign; if not, find out who did "
      "before you sign)";
  const std::string package(kDemoPackage);
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> lines;  // each problem's beginning, in order
    std::optional<std::vector<std::string>> overHttp;  // when they differ
    int64_t minVersion = 0;
    bool expired = false;  // checked at the time the snapshot expires
  };
  const Case cases[] = {
      {"a sound store", [] {}, {}},
      {"a bin swapped for an older one",
       [&] {
         const std::string first = *ReadFile(DefaultEnv(), In(kDemoBin));
         Put(kDemoIcon, "a new icon");
         SignStore();
         Put(kDemoBin, first);
       },
       {kDemoBin + ": changed after the store was signed: "}},
      {"an entry dropped from a bin",
       [&] {
         EditBin(
             [](SnapshotBin& bin) { bin.Apps.at(0).Files.erase(bin.Apps[0].Files.begin() + 1); });
       },
       {kDemoBin + ": changed after the store was signed: "}},
      {"a digest in a bin changed",
       [&] {
         Put(kDemoIcon, "a new icon");
         EditBin(
             [](SnapshotBin& bin) { bin.Apps.at(0).Files.at(1).SHA256 = digestOf("a new icon"); });
       },
       {kDemoBin + ": changed after the store was signed: SHA-256 "}},
      {"a detail file's package digest edited, the package with it",
       [&] {
         Put(package, "package demo.app 6.6.6");
         EditDetail("demo.app.json",
                    [](StoreEntry& e) { e.Package->SHA256 = digestOf("package demo.app 6.6.6"); });
       },
       {"demo.app.json: changed after the store was signed: SHA-256 "}},
      {"a detail file's package digest edited",
       [&] {
         EditDetail("demo.app.json",
                    [](StoreEntry& e) { e.Package->SHA256 = digestOf("another package"); });
       },
       {Demo("package file " + package + " has SHA-256 " + digestOf("package demo.app 1.0.0") +
             ", the detail file says " + digestOf("another package")),
        "demo.app.json: changed after the store was signed: SHA-256 "}},
      {"an app imported after signing",
       [&] {
         AddApp("new.app", "1.0.0");
         WriteIndex();
       },
       {"trust/snapshot.json: snapshot is older than index.json" + ifYours,
        NotInSnapshotLine("new.app.json"), NotInSnapshotLine("icons/new.app.png")}},
      {"a bin deleted",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(kDemoBin))); },
       {MissingFromStoreLine(kDemoBin)}},
      {"a listed file of an app deleted",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(package + ".minisig"))); },
       {MissingFromStoreLine(package + ".minisig")}},
      // A server offers no listing: a bin beside the listed ones is found
      // only in the directory.
      {"a stale bin left beside them",
       [&] { Put("trust/bins/3ff.json", *ReadFile(DefaultEnv(), In(kDemoBin))); },
       {NotInSnapshotLine("trust/bins/3ff.json")},
       std::vector<std::string>{}},
      {"an earlier signing replayed whole",
       [&] {
         const auto first = Trust();
         const std::string icon = *ReadFile(DefaultEnv(), In(kDemoIcon));
         Put(kDemoIcon, "a new icon");
         SignStore();
         for (const auto& [path, data] : first) Put(path, data);
         Put(kDemoIcon, icon);
       },
       {"trust/snapshot.json: version 1 is older than version 2, the least accepted: a rollback "
        "to an earlier snapshot"},
       std::nullopt,
       /*minVersion=*/2},
      {"a frozen store",
       [] {},
       {"trust/snapshot.json: expired at "},
       std::nullopt,
       0,
       /*expired=*/true},
      {"the earlier single-file form",
       [&] {
         const std::string text =
             "{\"schema\": 1, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
             "\"expires\": \"2999-01-01T00:00:00Z\", \"files\": []}\n";
         Blake2b512 hash;
         hash.Update(text);
         Result<Signature> sig = SignDigest(*key_, hash.Finish(), "old", "old");
         ASSERT_TRUE(sig);
         Put("trust/snapshot.json", text);
         Put("trust/snapshot.json.minisig", SignatureText(*sig));
       },
       {"trust/snapshot.json: written in the earlier form that lists every file in one (schema "
        "1), which is no longer read: sign the store again (zpapack catalog sign)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    c.damage();
    Serve();
    CheckOptions options;
    options.keys = {key_->Public()};
    options.minVersion = c.minVersion;
    FaultEnv env;
    if (c.expired) {
      Result<StoreSnapshot> top = ParseSnapshot(*ReadFile(DefaultEnv(), In("trust/snapshot.json")));
      ASSERT_TRUE(top);
      env.PinClock(*ParseUTC(top->Expires));
    }
    Result<CatalogCheck> local = CheckCatalog(env, store_, options);
    ASSERT_TRUE(local) << local.error().message();
    ExpectLines(local->Problems, c.lines);
    Result<CatalogCheck> served =
        CheckRemoteStore(env, server_, kBase.substr(0, kBase.size() - 1), options);
    ASSERT_TRUE(served) << served.error().message();
    ExpectLines(served->Problems, c.overHttp.value_or(c.lines));
  }
}

// The snapshot over HTTP: every file fetched must be listed as it is, and
// every listed file is fetched; a file whose fetch failed is said once.
TEST_F(RemoteSnapshotTest, ServedFilesAgainstTheSnapshot) {
  const std::string package(kDemoPackage);
  const std::string detail = digestOf(*ReadFile(DefaultEnv(), In("demo.app.json")));
  // Serves the bin of demo.app as `edit` leaves it, listed so in the top
  // file (checked without keys, which are not asked for).
  auto serveBin = [&](auto& a, const std::function<void(SnapshotBin&)>& edit) {
    Result<SnapshotBin> bin = ParseSnapshotBin(a[kDemoBin].Body, kDemoBinNo);
    ASSERT_TRUE(bin);
    edit(*bin);
    a[kDemoBin].Body = SnapshotBinText(*bin);
    Result<StoreSnapshot> top = ParseSnapshot(a["trust/snapshot.json"].Body);
    ASSERT_TRUE(top);
    for (SnapshotFile& f : top->Files) {
      if (f.Path == kDemoBin) {
        f.Size = static_cast<int64_t>(a[kDemoBin].Body.size());
        f.SHA256 = digestOf(a[kDemoBin].Body);
      }
    }
    a["trust/snapshot.json"].Body = SnapshotText(*top);
  };
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, MapFetcher::Answer>&)> lie;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"all as listed", [](auto&) {}, {}},
      {"a listed file the server lacks",
       [](auto& a) { a.erase("extra.txt"); },
       {"extra.txt: listed in the snapshot but missing from the store"}},
      {"a listed file served longer",
       [](auto& a) { a["extra.txt"].Body += "!"; },
       {"extra.txt: changed after the store was signed: 32 bytes, the snapshot says 31"}},
      {"a listed file of an app the server lacks",
       [&](auto& a) { a.erase(package + ".minisig"); },
       {MissingFromStoreLine(package + ".minisig")}},
      {"a fetched file of an app its bin leaves out",
       [&](auto& a) {
         serveBin(a, [](SnapshotBin& bin) {
           std::erase_if(bin.Apps.at(0).Files,
                         [](const SnapshotFile& f) { return f.Path == kDemoIcon; });
         });
       },
       {NotInSnapshotLine(std::string(kDemoIcon))}},
      {"a fetched file of an app its bin lists otherwise",
       [&](auto& a) {
         serveBin(a, [](SnapshotBin& bin) { bin.Apps.at(0).Files.at(0).SHA256 = digestOf("x"); });
       },
       {"demo.app.json: changed after the store was signed: SHA-256 " + detail +
        ", the snapshot says " + digestOf("x")}},
      {"a package whose fetch failed",
       [&](auto& a) { a[package].Status = 500; },
       {Demo("package file " + package + ": the server answered HTTP status 500")}},
      {"an icon whose fetch failed",
       [&](auto& a) { a[std::string(kDemoIcon)].Status = 500; },
       {Demo("icon icons/demo.app.png: the server answered HTTP status 500")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve();
    c.lie(server_.answers);
    server_.asked.clear();
    EXPECT_EQ(CheckServed().Problems, c.problems);
    // Each file served is asked for once, whoever judges it; a detail file
    // once in each of the row check's two passes.
    for (const std::string& path : server_.asked) {
      const bool detail = ClassifyStorePath(path) == StoreFileKind::Detail;
      if (server_.answers.contains(path)) EXPECT_LE(server_.Times(path), detail ? 2 : 1) << path;
    }
  }
}

// A host that checks one app needs the top file, its bin and the app's
// files: each fetch of a trust file is bounded by the snapshot's limit.
TEST_F(RemoteSnapshotTest, TrustFilesAreFetchedWithinTheirLimit) {
  Serve();
  EXPECT_EQ(CheckServed().Problems, std::vector<std::string>{});
  EXPECT_EQ(server_.limit["trust/snapshot.json"], static_cast<int64_t>(kSnapshotMax));
  EXPECT_EQ(server_.limit[kDemoBin], static_cast<int64_t>(kSnapshotMax));
  EXPECT_EQ(server_.Times(kDemoBin), 1);
}

}  // namespace
}  // namespace zpa
