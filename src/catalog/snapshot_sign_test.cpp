// catalog sign and the snapshot part of catalog check, through the Env.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "catalog/catalog_fixture_test.h"
#include "codec/blake2b.h"
#include "codec/signature_files.h"
#include "codec/signature_fixture_test.h"
#include "codec/signing.h"
#include "io/fault_env.h"
#include "package/builder.h"
#include "package/testtree_test.h"
#include "trust/snapshot.h"
#include "trust/snapshot_sign.h"
#include "trust/trust_policy.h"

namespace zpa {
namespace {

using storetest::CatalogStore;

constexpr std::string_view kDemoPackage = "packages/demo.app-1.0.0.zpa";
// The bins of the fixture's apps.
const std::string kDemoBin = BinPath(BinOf("zorva.demo.app"));
const std::string kOtherBin = BinPath(BinOf("zorva.other.app"));

std::string problemsText(const CatalogCheck& check) {
  std::string text;
  for (const std::string& p : check.Problems) text += p + "\n";
  return text;
}

class SnapshotTest : public CatalogStore {
 protected:
  void SetUp() override {
    CatalogStore::SetUp();
    Result<SecretKey> key = GenerateKey(DefaultEnv());
    ASSERT_TRUE(key);
    key_.emplace(std::move(*key));
    keys_ = {key_->Public()};
    AddApp("demo.app", "1.0.0");
    AddApp("other.app", "2.0.0", /*icon=*/false);
    WriteIndex();
    // demo.app's package is published with its signature; other.app's not.
    Blake2b512 hash;
    hash.Update(*ReadFile(DefaultEnv(), In(kDemoPackage)));
    Result<Signature> sig = SignDigest(*key_, hash.Finish(), "test", "signature from test key");
    ASSERT_TRUE(sig);
    Put(std::string(kDemoPackage) + ".minisig", SignatureText(*sig));
    Put("trust/operator.txt", "{}\n");
    Put(".well-known/security.txt", "Contact: mailto:store@example.com\n");
  }

  Result<SignedSnapshot> Sign(Env& env, SnapshotSignOptions options = {}) {
    return SignSnapshot(env, store_, *key_, options);
  }
  SignedSnapshot SignOK(SnapshotSignOptions options = {}) {
    Result<SignedSnapshot> done = Sign(DefaultEnv(), options);
    EXPECT_TRUE(done) << done.error().message();
    return done ? *done : SignedSnapshot{};
  }
  CatalogCheck CheckWith(Env& env, std::vector<PublicKey> keys, int64_t minVersion = 0,
                         bool deep = false) {
    CheckOptions options;
    options.deep = deep;
    options.keys = std::move(keys);
    options.minVersion = minVersion;
    Result<CatalogCheck> check = CheckCatalog(env, store_, options);
    EXPECT_TRUE(check) << check.error().message();
    return check ? *check : CatalogCheck{};
  }
  CatalogCheck CheckSigned(int64_t minVersion = 0) {
    return CheckWith(DefaultEnv(), keys_, minVersion);
  }
  StoreSnapshot Written() const {
    Result<StoreSnapshot> s = ParseSnapshot(*ReadFile(DefaultEnv(), In("trust/snapshot.json")));
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : StoreSnapshot{};
  }
  SnapshotBin WrittenBin(const std::string& rel) const {
    Result<SnapshotBin> bin = ParseSnapshotBin(*ReadFile(DefaultEnv(), In(rel)), BinOfPath(rel));
    EXPECT_TRUE(bin) << rel << ": " << bin.error().message();
    return bin ? *bin : SnapshotBin{};
  }
  // The bin files in place, by name.
  std::vector<std::string> BinFiles() const {
    std::vector<std::string> out;
    for (const auto& [path, data] : Snapshot()) {
      if (path.starts_with("trust/bins/")) out.push_back(path);
    }
    return out;
  }
  // Flips one byte of a store file in place.
  void Flip(std::string_view rel, size_t at = 0) const {
    std::string data = *ReadFile(DefaultEnv(), In(rel));
    ASSERT_LT(at, data.size());
    data[at] = static_cast<char>(data[at] ^ 0x20);
    ASSERT_TRUE(WriteFile(DefaultEnv(), In(rel), data));
  }

  std::optional<SecretKey> key_;
  std::vector<PublicKey> keys_;
};

// The top file lists the store-wide files and the bins; each bin the files
// of its apps; no package is listed, and neither is a file of an app's kind
// that no row names, nor a temporary file.
TEST_F(SnapshotTest, SignListsEveryServedFileAndCheckAcceptsIt) {
  Put("packages/.store-copy-0123456789ab.tmp", "an import's copy in the making");
  Put("packages/demo.app-0.9.0.zpa", "an earlier version");
  Put("icons/stray.png", "an icon no row names");
  SignedSnapshot done = SignOK();
  EXPECT_EQ(done.Version, 1);
  EXPECT_EQ(done.SignedBy, key_->Id);
  StoreSnapshot snapshot = Written();
  EXPECT_EQ(snapshot.Schema, 2);
  EXPECT_EQ(snapshot.Bins, 1024);
  std::vector<std::string> paths;
  int64_t files = 0;
  int64_t bytes = 0;
  auto listed = [&](const SnapshotFile& f) {
    paths.push_back(f.Path);
    EXPECT_EQ(f.Size, static_cast<int64_t>(ReadFile(DefaultEnv(), In(f.Path))->size())) << f.Path;
    EXPECT_EQ(f.SHA256, HexDigest(Sha256Of(*ReadFile(DefaultEnv(), In(f.Path))))) << f.Path;
  };
  for (const SnapshotFile& f : snapshot.Files) {
    listed(f);
    if (BinOfPath(f.Path) < 0) files += 1, bytes += f.Size;
  }
  ASSERT_NE(kDemoBin, kOtherBin);
  std::vector<std::string> want = {".well-known/security.txt", "index.json", kDemoBin, kOtherBin,
                                   "trust/operator.txt"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths, want);
  EXPECT_EQ(BinFiles(), (std::vector<std::string>{std::min(kDemoBin, kOtherBin),
                                                  std::max(kDemoBin, kOtherBin)}));

  const struct {
    std::string bin;
    std::string id;
    std::vector<std::string> files;
  } bins[] = {
      {kDemoBin,
       "zorva.demo.app",
       {"demo.app.json", "icons/demo.app.png", "packages/demo.app-1.0.0.zpa.minisig"}},
      {kOtherBin, "zorva.other.app", {"other.app.json"}},
  };
  for (const auto& b : bins) {
    SCOPED_TRACE(b.bin);
    const SnapshotBin bin = WrittenBin(b.bin);
    ASSERT_EQ(bin.Apps.size(), 1u);
    EXPECT_EQ(bin.Apps[0].ID, b.id);
    paths.clear();
    for (const SnapshotFile& f : bin.Apps[0].Files) {
      listed(f);
      files += 1;
      bytes += f.Size;
    }
    EXPECT_EQ(paths, b.files);
  }
  // Vouched for: what is listed, and the package each detail file names.
  EXPECT_EQ(done.Files, files + 2);
  EXPECT_EQ(done.Bytes, bytes + 22 + 23);
  EXPECT_EQ(done.Expires, snapshot.Expires);
  EXPECT_EQ(*ParseUTC(snapshot.Expires) - *ParseUTC(snapshot.SignedAt), kSnapshotLifetimeDefault);

  // The signature is minisign's, over the snapshot's bytes, with its comment.
  Result<Signature> sig =
      ParseSignature(*ReadFile(DefaultEnv(), In("trust/snapshot.json.minisig")), "sig");
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(sig->Algorithm, SignatureAlgorithm::Prehashed);
  Blake2b512 hash;
  hash.Update(*ReadFile(DefaultEnv(), In("trust/snapshot.json")));
  EXPECT_TRUE(VerifyDigest(keys_[0], *sig, hash.Finish(), "sig"));
  EXPECT_TRUE(sig->TrustedComment.starts_with("timestamp:")) << sig->TrustedComment;
  EXPECT_TRUE(
      sig->TrustedComment.ends_with("\tfile:snapshot.json\tversion:1\texpires:" + snapshot.Expires))
      << sig->TrustedComment;
  const struct stat st = *Stat(DefaultEnv(), In("trust/snapshot.json"));
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(problemsText(CheckSigned(1)), "");
  EXPECT_EQ(problemsText(Check()), "");  // without keys the contents are still compared
  // What no row names is only unreferenced.
  EXPECT_EQ(storetest::Paths(Check().Unreferenced),
            (std::vector<std::string>{"packages/.store-copy-0123456789ab.tmp",
                                      "packages/demo.app-0.9.0.zpa", "icons/stray.png"}));
}

TEST_F(SnapshotTest, EachSigningIsOneVersionHigher) {
  EXPECT_EQ(SignOK().Version, 1);
  // Everything of the first signing, bins and icon included.
  auto trustAndIcon = [&] {
    std::map<std::string, std::string> files;
    for (auto& [path, data] : Snapshot()) {
      if (path.starts_with("trust/") || path == "icons/demo.app.png") files[path] = data;
    }
    return files;
  };
  const auto first = trustAndIcon();
  Put("icons/demo.app.png", "a new icon");
  EXPECT_EQ(SignOK().Version, 2);
  EXPECT_EQ(SignOK().Version, 3);
  EXPECT_EQ(problemsText(CheckSigned(3)), "");
  // The first signing replayed whole: sound, signed, and older than the
  // host knows.
  for (const auto& [path, data] : first) Put(path, data);
  EXPECT_EQ(problemsText(CheckSigned(0)), "");
  EXPECT_EQ(problemsText(CheckSigned(3)),
            "trust/snapshot.json: version 1 is older than version 3, the least accepted: a "
            "rollback to an earlier snapshot\n");
}

// A bin is written only when its text changes; one no app needs any more
// goes once the new top file is in place.
TEST_F(SnapshotTest, SignWritesOnlyTheBinsThatChanged) {
  SignOK();
  auto binsWritten = [&] {
    FaultEnv env;
    FaultEnv::Fault& created = env.Count(FaultKind::Create, "trust/bins/");
    EXPECT_TRUE(Sign(env));
    EXPECT_EQ(problemsText(CheckSigned()), "");
    return created.Calls();
  };
  EXPECT_EQ(binsWritten(), 0);
  const std::string otherBin = *ReadFile(DefaultEnv(), In(kOtherBin));
  Put("icons/demo.app.png", "a new icon");
  EXPECT_EQ(binsWritten(), 1);
  EXPECT_EQ(*ReadFile(DefaultEnv(), In(kOtherBin)), otherBin);
  EXPECT_NE(WrittenBin(kDemoBin).Apps.at(0).Files.at(1).SHA256,
            HexDigest(Sha256Of("icon of demo.app")));

  // other.app leaves the index: its bin goes.
  index_.Apps.pop_back();
  WriteIndex();
  EXPECT_EQ(binsWritten(), 0);
  EXPECT_EQ(BinFiles(), std::vector<std::string>{kDemoBin});
  for (const SnapshotFile& f : Written().Files) EXPECT_NE(f.Path, kOtherBin);
  // A store without apps keeps no bin.
  index_.Apps.clear();
  WriteIndex();
  EXPECT_EQ(binsWritten(), 0);
  EXPECT_EQ(BinFiles(), std::vector<std::string>{});
}

// Every problem starts with the prefix of its place in `prefixes`, and
// there are as many.
void ExpectLines(const CatalogCheck& check, const std::vector<std::string>& prefixes) {
  bool match = check.Problems.size() == prefixes.size();
  for (size_t i = 0; match && i < prefixes.size(); ++i) {
    match = check.Problems[i].starts_with(prefixes[i]);
  }
  std::string want;
  for (const std::string& p : prefixes) want += p + "...\n";
  EXPECT_TRUE(match) << "got:\n" << problemsText(check) << "want:\n" << want;
}

// Each damage is found, in lines of its own naming the file; the chain's
// lines (bins, the files of apps) are held alike over HTTP in
// remote_check_test.cpp.
TEST_F(SnapshotTest, EachTamperingIsAProblemLine) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::vector<std::string> lines;  // each problem's beginning, in order
  };
  const std::string icon = HexDigest(Sha256Of("icon of demo.app"));
  const std::string package(kDemoPackage);
  // A change nobody signed may be an intruder's: the advice does not sign it blindly.
  const std::string ifYours =
      " (if you changed the store yourself, run zpapack catalog sign; if not, find out who did "
      "before you sign)";
  const Case cases[] = {
      {"a byte of a detail file",
       [&] { Flip("other.app.json", 5); },
       {"other.app.json: changed after the store was signed: SHA-256 "}},
      {"a byte of an icon",
       [&] { Flip("icons/demo.app.png"); },
       {"icons/demo.app.png: changed after the store was signed: SHA-256 " +
        HexDigest(Sha256Of("Icon of demo.app")) + ", the snapshot says " + icon}},
      {"index.json",
       [&] { Flip("index.json", 5); },
       {"trust/snapshot.json: snapshot is older than index.json" + ifYours}},
      // A package is held to its detail file, which its bin vouches for.
      {"a package",
       [&] { Flip(kDemoPackage); },
       {"zorva.demo.app: package file " + package + " has SHA-256 " +
        HexDigest(Sha256Of("Package demo.app 1.0.0")) + ", the detail file says " +
        HexDigest(Sha256Of("package demo.app 1.0.0"))}},
      {"a package cut short",
       [&] { Put(kDemoPackage, "short"); },
       {"zorva.demo.app: package file " + package + " has 5 bytes, the detail file says 22"}},
      {"a package's signature",
       [&] { Flip(package + ".minisig", 3); },
       {package + ".minisig: changed after the store was signed: SHA-256 "}},
      {"the policy",
       [&] { Put("trust/operator.txt", "{\"keys\": []}\n"); },
       {"trust/operator.txt: changed after the store was signed: 13 bytes, the snapshot says 3"}},
      {"the snapshot",
       [&] { Flip("trust/snapshot.json", 30); },
       {"trust/snapshot.json.minisig: the signature does not match the file",
        "trust/snapshot.json: invalid character"}},
      {"its signature",
       [&] { Flip("trust/snapshot.json.minisig", 70); },
       {"trust/snapshot.json.minisig"}},
      {"its signature gone",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("trust/snapshot.json.minisig"))); },
       {"trust/snapshot.json.minisig is missing: the snapshot is not signed (run zpapack catalog "
        "sign)"}},
      {"a file added",
       [&] { Put("extra.txt", "x"); },
       {"extra.txt: not in the snapshot: added after the store was signed" + ifYours}},
      {"a bin file added that the top file does not list",
       [&] { Put("trust/bins/3ff.json", *ReadFile(DefaultEnv(), In(kDemoBin))); },
       {"trust/bins/3ff.json: not in the snapshot: added after the store was signed" + ifYours}},
      // A package, or an icon, that no row names is unreferenced: no
      // problem, and never sent to a host.
      {"a file of an app's kind added", [&] { Put("packages/extra.zpa", "x"); }, {}},
      {"a file deleted",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(".well-known/security.txt"))); },
       {".well-known/security.txt: listed in the snapshot but missing from the store"}},
      {"an icon deleted",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("icons/demo.app.png"))); },
       {"zorva.demo.app: icon icons/demo.app.png is missing",
        "icons/demo.app.png: listed in the snapshot but missing from the store"}},
      {"a bin deleted",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(kDemoBin))); },
       {kDemoBin + ": listed in the snapshot but missing from the store"}},
      {"a link added",
       [&] { ASSERT_EQ(symlink("/etc/passwd", In("passwd").c_str()), 0); },
       {"passwd is a symbolic link: a snapshot cannot vouch for what it names"}},
      {"a file replaced by a link",
       [&] {
         ASSERT_TRUE(Remove(DefaultEnv(), In("trust/operator.txt")));
         ASSERT_EQ(symlink("/etc/passwd", In("trust/operator.txt").c_str()), 0);
       },
       {"trust/operator.txt is a symbolic link: a snapshot cannot vouch for what it names"}},
      {"an icon replaced by a link",
       [&] {
         ASSERT_TRUE(Remove(DefaultEnv(), In("icons/demo.app.png")));
         ASSERT_EQ(symlink("/etc/passwd", In("icons/demo.app.png").c_str()), 0);
       },
       {"zorva.demo.app: icon icons/demo.app.png is not a regular file",
        "icons/demo.app.png is a symbolic link: a snapshot cannot vouch for what it names"}},
      {"a bin replaced by a link",
       [&] {
         ASSERT_TRUE(Rename(DefaultEnv(), In(kDemoBin), At("bin.json")));
         ASSERT_EQ(symlink(At("bin.json").c_str(), In(kDemoBin).c_str()), 0);
       },
       {kDemoBin + " is a symbolic link: a snapshot cannot vouch for what it names"}},
      {"a snapshot that does not parse",
       [&] { Put("trust/snapshot.json", "{}"); },
       {"trust/snapshot.json.minisig: the signature does not match the file",
        "trust/snapshot.json: snapshot: field \"schema\" is missing"}},
      {"a snapshot too large",
       [&] { Put("trust/snapshot.json", std::string(kSnapshotMax + 1, ' ')); },
       {"trust/snapshot.json is larger than 67108864 bytes"}},
      {"its signature too large",
       [&] { Put("trust/snapshot.json.minisig", std::string(kSignatureFileMax + 1, ' ')); },
       {"trust/snapshot.json.minisig is larger than 16384 bytes"}},
      {"a policy too large",
       [&] { Put("trust/policy.json", std::string(kPolicyFileMax + 1, ' ')); },
       {"trust/policy.json is larger than 16777216 bytes",
        "trust/policy.json: not in the snapshot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    SignOK();
    c.damage();
    ExpectLines(CheckSigned(), c.lines);
  }
}

TEST_F(SnapshotTest, ProblemsWithoutKeysAndWithOtherKeys) {
  // No snapshot: nothing to compare, unless keys ask for one.
  EXPECT_EQ(problemsText(Check()), "");
  EXPECT_EQ(problemsText(CheckSigned()),
            "trust/snapshot.json is missing: the store is not signed (run zpapack catalog sign)\n");
  SignOK();
  Result<SecretKey> other = GenerateKey(DefaultEnv());
  ASSERT_TRUE(other);
  EXPECT_EQ(problemsText(CheckWith(DefaultEnv(), {other->Public()})),
            "trust/snapshot.json.minisig: made by key " + KeyIdText(key_->Id) +
                ", which is not a trusted key\n");
  EXPECT_EQ(problemsText(CheckWith(DefaultEnv(), {other->Public(), keys_[0]})), "");
  // Without keys a tampered signature is not looked at; the contents are.
  Flip("trust/snapshot.json.minisig", 70);
  Flip("icons/demo.app.png");
  EXPECT_EQ(Check().Problems.size(), 1u) << problemsText(Check());
}

TEST_F(SnapshotTest, AnExpiredSnapshotIsAProblem) {
  SnapshotSignOptions options;
  options.lifetime = 60;
  SignOK(options);
  const StoreSnapshot snapshot = Written();
  FaultEnv env;
  env.PinClock(*ParseUTC(snapshot.Expires) - 1);
  EXPECT_EQ(problemsText(CheckWith(env, keys_)), "");
  env.PinClock(*ParseUTC(snapshot.Expires));
  EXPECT_EQ(
      problemsText(CheckWith(env, keys_)),
      "trust/snapshot.json: expired at " + snapshot.Expires + " (run zpapack catalog sign)\n");
  EXPECT_EQ(
      problemsText(CheckWith(env, {})),
      "trust/snapshot.json: expired at " + snapshot.Expires + " (run zpapack catalog sign)\n");
  // Times come from the Env.
  env.PinClock(1797530400);
  ASSERT_TRUE(Sign(env));
  EXPECT_EQ(Written().SignedAt, "2026-12-17T18:00:00Z");
  EXPECT_EQ(Written().Expires, "2027-01-16T18:00:00Z");
}

TEST_F(SnapshotTest, SignRefusesWhatItCannotVouchForAndWritesNothing) {
  const auto before = Snapshot();
  auto refused = [&](const std::string& error) {
    Result<SignedSnapshot> done = Sign(DefaultEnv());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), error);
  };

  ASSERT_EQ(symlink("../elsewhere", In("icons/linked.png").c_str()), 0);
  refused("icons/linked.png is a symbolic link: a snapshot cannot vouch for what it names");
  ASSERT_TRUE(Remove(DefaultEnv(), In("icons/linked.png")));
  ASSERT_EQ(mkfifo(In("fifo").c_str(), 0644), 0);
  refused("fifo is a FIFO: a snapshot cannot vouch for what it names");
  ASSERT_TRUE(Remove(DefaultEnv(), In("fifo")));

  // A secret key file anywhere in the store, whatever its name.
  Result<SecretKeyFile> sealed =
      SealSecretKey(DefaultEnv(), *key_, std::nullopt, kDefaultKdfLimits, "zpapack secret key");
  ASSERT_TRUE(sealed);
  Put("packages/backup.txt", SecretKeyText(*sealed));
  refused(
      "packages/backup.txt is a secret key file: a secret key never goes in a store; move it "
      "out and keep it elsewhere");
  // Damaged, but still recognisably one.
  std::string text = SecretKeyText(*sealed);
  Put("packages/backup.txt", text.substr(0, text.size() - 10) + "\n");
  refused(
      "packages/backup.txt is a secret key file: a secret key never goes in a store; move it "
      "out and keep it elsewhere");
  ASSERT_TRUE(Remove(DefaultEnv(), In("packages/backup.txt")));

  // The key given lies inside the store.
  SnapshotSignOptions options;
  options.keyPath = In("icons/../store.key");
  Result<SignedSnapshot> inside = Sign(DefaultEnv(), options);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(), In("icons/../store.key") +
                                          " lies inside the store directory " + store_ +
                                          ": a secret key never goes in a store; keep it "
                                          "outside");
  // Also through a link to a directory in it.
  ASSERT_EQ(symlink(In("trust").c_str(), At("linked").c_str()), 0);
  options.keyPath = At("linked/store.key");
  EXPECT_FALSE(Sign(DefaultEnv(), options));
  options.keyPath = At("store.key");
  EXPECT_EQ(before, Snapshot());
  EXPECT_TRUE(Sign(DefaultEnv(), options));
}

// A secret key line is found wherever it stands in a small file, whatever
// is around it: a note above it, spaces, a CR, other base64 characters
// before it, or key bytes at any offset of the base64 that holds them.
// Public keys and signatures are published as they are.
TEST_F(SnapshotTest, SecretKeyLinesAreFoundWhereverTheyStand) {
  const KdfLimits cheap{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                        crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN};
  Result<SecretKeyFile> plain = SealSecretKey(DefaultEnv(), *key_, std::nullopt, {}, "k");
  Result<SecretKeyFile> sealed = SealSecretKey(DefaultEnv(), *key_, "pass", cheap, "k");
  ASSERT_TRUE(plain && sealed);
  auto keyLine = [](const SecretKeyFile& key) {
    const std::string text = SecretKeyText(key);
    const size_t from = text.find('\n') + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  // The line's bytes behind `lead` extra bytes, in base64 again.
  auto behind = [](const std::string& line, std::string_view lead) {
    std::vector<unsigned char> bytes(line.size());
    size_t n = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &n,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string raw = std::string(lead) + std::string(bytes.begin(), bytes.begin() + n);
    std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                      raw.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the NUL
    return out;
  };
  const auto before = Snapshot();
  for (const std::string& line : {keyLine(*plain), keyLine(*sealed)}) {
    for (const std::string& text : {
             line,
             line + "\n",
             "my signing key, keep it safe\n" + line + "\n",
             "backup\nof the key\n\n" + line + "\n",
             "  " + line + " \r\n",
             "key: " + line + "\n",
             "A" + line + "\n",
             behind(line, "x") + "\n",
             behind(line, "xy") + "\n",
         }) {
      Put("packages/backup.txt", text);
      Result<SignedSnapshot> done = Sign(DefaultEnv());
      ASSERT_FALSE(done) << text;
      EXPECT_EQ(done.error().message(),
                "packages/backup.txt is a secret key file: a secret key never goes in a store; "
                "move it out and keep it elsewhere");
    }
  }
  ASSERT_TRUE(Remove(DefaultEnv(), In("packages/backup.txt")));
  EXPECT_EQ(before, Snapshot());
  Put("trust/store.pub", std::string(kPub));
  Put("trust/hello.minisig", std::string(kSig));
  Put("trust/line.pub", std::string(kPub.substr(kPub.find('\n') + 1)));
  SignOK();
}

TEST_F(SnapshotTest, AnUnreadableSnapshotIsRefusedWithAWayOut) {
  SignOK();
  Put("trust/snapshot.json", "{\"schema\": 1");
  const auto before = Snapshot();
  Result<SignedSnapshot> done = Sign(DefaultEnv());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "trust/snapshot.json: unexpected EOF; to start again at version 1, remove it and "
            "trust/snapshot.json.minisig");
  EXPECT_EQ(before, Snapshot());
  ASSERT_TRUE(Remove(DefaultEnv(), In("trust/snapshot.json")));
  EXPECT_EQ(SignOK().Version, 1);
}

// A store signed in the earlier single-file form: a check says so in one
// line, whether or not its signature verifies; signing replaces it, going
// on from its version.
TEST_F(SnapshotTest, TheSingleFileFormIsOneLineAndSigningReplacesIt) {
  const std::string text =
      "{\"schema\": 1, \"version\": 41, \"signedAt\": \"2026-12-17T18:00:00Z\", \"expires\": "
      "\"2999-01-01T00:00:00Z\", \"files\": [{\"path\": \"index.json\", \"size\": 1, "
      "\"sha256\": \"" +
      HexDigest(Sha256Of("x")) + "\"}]}\n";
  Blake2b512 hash;
  hash.Update(text);
  Result<Signature> sig = SignDigest(*key_, hash.Finish(), "timestamp:0\tfile:snapshot.json",
                                     "signature from test key");
  ASSERT_TRUE(sig);
  Put("trust/snapshot.json", text);
  Put("trust/snapshot.json.minisig", SignatureText(*sig));
  const std::string line =
      "trust/snapshot.json: written in the earlier form that lists every file in one (schema 1), "
      "which is no longer read: sign the store again (zpapack catalog sign)\n";
  EXPECT_EQ(problemsText(CheckSigned(50)), line);
  EXPECT_EQ(problemsText(Check()), line);

  EXPECT_EQ(SignOK().Version, 42);
  EXPECT_EQ(Written().Schema, 2);
  EXPECT_EQ(problemsText(CheckSigned(42)), "");
}

TEST_F(SnapshotTest, AFailedCommitLeavesThePreviousPair) {
  SignOK();
  const auto before = Snapshot();
  Put("notes.txt", "new");
  FaultEnv env;
  // The signature's rename fails after the snapshot's has been made.
  env.Fail(FaultKind::Rename, 1, EIO, "snapshot.json.minisig");
  ASSERT_FALSE(Sign(env));
  auto after = Snapshot();
  after.erase("notes.txt");
  EXPECT_EQ(after, before);
  ASSERT_TRUE(Sign(DefaultEnv()));
  EXPECT_EQ(Written().Version, 2);

  // A first snapshot that fails leaves no trust/ it made.
  std::filesystem::remove_all(In("trust"));
  FaultEnv once;
  once.Fail(FaultKind::Rename, 1, EIO, "snapshot.json");
  ASSERT_FALSE(Sign(once));
  EXPECT_FALSE(std::filesystem::exists(In("trust")));
}

// Opens of the package file packages/<name> (of any package file when
// `name` is empty), not of its signature <name>.minisig, through `env` while
// `run` runs.
int packageOpens(FaultEnv& env, const std::string& name, const std::function<void()>& run) {
  const std::string part = name.empty() ? ".zpa" : "packages/" + name;
  FaultEnv::Fault& both = env.Count(FaultKind::Open, part);
  FaultEnv::Fault& signature = env.Count(FaultKind::Open, part + ".minisig");
  run();
  return both.Calls() - signature.Calls();
}

// Signing reads no package: a package's digest is its detail file's, which
// its bin lists. A check reads each package once, as often with a snapshot
// to follow as without.
TEST_F(SnapshotTest, SignReadsNoPackageAndCheckReadsEachOnce) {
  Put("packages/demo.app-0.9.0.zpa", "an earlier version, unreferenced");
  for (const char* when : {"a first signing", "a signing with bins in place"}) {
    SCOPED_TRACE(when);
    FaultEnv env;
    // The signature beside a package is read (the bin lists it): the
    // count sees such opens.
    FaultEnv::Fault& signatures = env.Count(FaultKind::Open, ".zpa.minisig");
    EXPECT_EQ(packageOpens(env, "", [&] { EXPECT_TRUE(Sign(env)); }), 0);
    EXPECT_GT(signatures.Calls(), 0);
  }
  auto opens = [&](const std::string& name) {
    FaultEnv env;
    return packageOpens(env, name, [&] { EXPECT_EQ(problemsText(CheckWith(env, {})), ""); });
  };
  const int with = opens("demo.app-1.0.0.zpa");
  EXPECT_EQ(opens("other.app-2.0.0.zpa"), with);
  // A package no row names is read by neither.
  EXPECT_EQ(opens("demo.app-0.9.0.zpa"), 0);
  std::filesystem::rename(In("trust"), At("trust"));
  const int without = opens("demo.app-1.0.0.zpa");
  std::filesystem::rename(At("trust"), In("trust"));
  EXPECT_GT(with, 0);
  EXPECT_EQ(with, without);
}

// --quick opens no package file, a signed snapshot's chain and the
// signatures beside the packages included, and finds a sound store sound.
TEST_F(SnapshotTest, QuickCheckOpensNoPackage) {
  SignOK();
  Put("packages/demo.app-0.9.0.zpa", "an earlier version, unreferenced");
  CheckOptions options;
  options.quick = true;
  for (const bool keys : {false, true}) {
    SCOPED_TRACE(keys ? "with keys" : "without keys");
    if (keys) options.keys = keys_;
    FaultEnv env;
    FaultEnv::Fault& signatures = env.Count(FaultKind::Open, ".zpa.minisig");
    EXPECT_EQ(packageOpens(env, "",
                           [&] {
                             Result<CatalogCheck> check = CheckCatalog(env, store_, options);
                             ASSERT_TRUE(check) << check.error().message();
                             EXPECT_EQ(problemsText(*check), "");
                             EXPECT_EQ(storetest::Paths(check->Unreferenced),
                                       std::vector<std::string>{"packages/demo.app-0.9.0.zpa"});
                           }),
              0);
    EXPECT_GT(signatures.Calls(), 0);
  }
}

// With --deep too: the package verified is digested in the same pass.
TEST_F(SnapshotTest, DeepCheckReadsEachRealPackageOnce) {
  testing::TempTree source;
  source.Write("manifest.json", testing::NativeManifest());
  source.Write("assets/icon.png", "png");
  source.Write("bin/app", "#!/bin/sh\n", 0755);
  ASSERT_TRUE(Build(DefaultEnv(), source.path(), At("notes.zpa"), false));
  ASSERT_TRUE(ImportToStore(DefaultEnv(), At("notes.zpa"), store_, false));
  SignOK();
  auto opens = [&] {
    FaultEnv env;
    return packageOpens(env, "com.example.notes-1.2.0.zpa", [&] {
      // (The fixture's own apps are no packages: only they fail to verify.)
      const std::string problems = problemsText(CheckWith(env, {}, 0, /*deep=*/true));
      EXPECT_EQ(problems.find("notes"), std::string::npos) << problems;
    });
  };
  const int with = opens();
  std::filesystem::rename(In("trust"), At("trust"));
  const int without = opens();
  EXPECT_GT(with, 0);
  EXPECT_EQ(with, without);
}

TEST_F(SnapshotTest, UpkeepLeavesTrustAlone) {
  SignOK();
  Put("trust/notes.txt", "the operator's");
  Put("packages/demo.app-0.9.0.zpa", "an earlier version, unreferenced");
  const std::string trust[] = {"trust/snapshot.json", "trust/snapshot.json.minisig",
                               "trust/operator.txt", "trust/notes.txt"};
  auto trustFiles = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& path : trust) files[path] = *ReadFile(DefaultEnv(), In(path));
    return files;
  };
  const auto before = trustFiles();
  for (const StoreFile& file : Check().Unreferenced) {
    EXPECT_FALSE(file.Path.starts_with("trust/")) << file.Path;
  }
  Result<CatalogPrune> pruned = PruneCatalog(DefaultEnv(), store_, false);
  ASSERT_TRUE(pruned) << pruned.error().message();
  EXPECT_FALSE(pruned->Removed.empty());
  for (const StoreFile& file : pruned->Removed) EXPECT_FALSE(file.Path.starts_with("trust/"));
  EXPECT_EQ(trustFiles(), before);
  ASSERT_TRUE(RebuildCatalog(DefaultEnv(), store_));
  EXPECT_EQ(trustFiles(), before);
  ASSERT_TRUE(RemoveFromCatalog(DefaultEnv(), store_, "demo.app"));
  EXPECT_EQ(trustFiles(), before);
}

}  // namespace
}  // namespace zpa
