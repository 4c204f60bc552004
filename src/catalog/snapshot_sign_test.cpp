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

std::string problemsText(const CatalogCheck& check) {
  std::string text;
  for (const std::string& p : check.Problems) text += p + "\n";
  return text;
}

class SnapshotTest : public CatalogStore {
 protected:
  void SetUp() override {
    CatalogStore::SetUp();
    AddApp("demo.app", "1.0.0");
    AddApp("other.app", "2.0.0", /*icon=*/false);
    WriteIndex();
    Put("trust/operator.txt", "{}\n");
    Put(".well-known/security.txt", "Contact: mailto:store@example.com\n");
    Result<SecretKey> key = GenerateKey(DefaultEnv());
    ASSERT_TRUE(key);
    key_.emplace(std::move(*key));
    keys_ = {key_->Public()};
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

TEST_F(SnapshotTest, SignListsEveryServedFileAndCheckAcceptsIt) {
  Put("packages/.store-copy-0123456789ab.tmp", "an import's copy in the making");
  SignedSnapshot done = SignOK();
  EXPECT_EQ(done.Version, 1);
  EXPECT_EQ(done.SignedBy, key_->Id);
  StoreSnapshot snapshot = Written();
  std::vector<std::string> paths;
  int64_t bytes = 0;
  for (const SnapshotFile& f : snapshot.Files) {
    paths.push_back(f.Path);
    bytes += f.Size;
    EXPECT_EQ(f.SHA256, HexDigest(Sha256Of(*ReadFile(DefaultEnv(), In(f.Path))))) << f.Path;
  }
  const std::vector<std::string> want = {".well-known/security.txt",
                                         "demo.app.json",
                                         "icons/demo.app.png",
                                         "index.json",
                                         "other.app.json",
                                         "packages/demo.app-1.0.0.zpa",
                                         "packages/other.app-2.0.0.zpa",
                                         "trust/operator.txt"};
  EXPECT_EQ(paths, want);
  EXPECT_EQ(done.Files, 8);
  EXPECT_EQ(done.Bytes, bytes);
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
}

TEST_F(SnapshotTest, EachSigningIsOneVersionHigher) {
  EXPECT_EQ(SignOK().Version, 1);
  const std::string first = *ReadFile(DefaultEnv(), In("trust/snapshot.json"));
  const std::string firstSig = *ReadFile(DefaultEnv(), In("trust/snapshot.json.minisig"));
  EXPECT_EQ(SignOK().Version, 2);
  EXPECT_EQ(SignOK().Version, 3);
  EXPECT_EQ(problemsText(CheckSigned(3)), "");
  // The first snapshot replayed: sound, signed, and older than the host knows.
  Put("trust/snapshot.json", first);
  Put("trust/snapshot.json.minisig", firstSig);
  EXPECT_EQ(problemsText(CheckSigned(0)), "");
  EXPECT_EQ(problemsText(CheckSigned(3)),
            "trust/snapshot.json: version 1 is older than version 3, the least accepted: a "
            "rollback to an earlier snapshot\n");
}

TEST_F(SnapshotTest, EachTamperingIsAProblemLine) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string line;  // among the problems (a row check may add its own)
  };
  const std::string icon = HexDigest(Sha256Of("icon of demo.app"));
  // A change nobody signed may be an intruder's: the advice does not sign it blindly.
  const std::string ifYours =
      " (if you changed the store yourself, run zpapack catalog sign; if not, find out who did "
      "before you sign)";
  const Case cases[] = {
      {"a byte of a detail file", [&] { Flip("other.app.json", 5); },
       "other.app.json: changed after the store was signed: SHA-256 "},
      {"a byte of an icon", [&] { Flip("icons/demo.app.png"); },
       "icons/demo.app.png: changed after the store was signed: SHA-256 " +
           HexDigest(Sha256Of("Icon of demo.app")) + ", the snapshot says " + icon},
      {"index.json", [&] { Flip("index.json", 5); },
       "trust/snapshot.json: snapshot is older than index.json" + ifYours},
      {"a package", [&] { Flip("packages/demo.app-1.0.0.zpa"); },
       "packages/demo.app-1.0.0.zpa: changed after the store was signed: SHA-256 "},
      {"a package cut short", [&] { Put("packages/demo.app-1.0.0.zpa", "short"); },
       "packages/demo.app-1.0.0.zpa: changed after the store was signed: 5 bytes, the snapshot "
       "says 22"},
      {"the policy", [&] { Put("trust/operator.txt", "{\"keys\": []}\n"); },
       "trust/operator.txt: changed after the store was signed: 13 bytes, the snapshot says 3"},
      {"the snapshot", [&] { Flip("trust/snapshot.json", 30); },
       "trust/snapshot.json.minisig: the signature does not match the file"},
      {"its signature", [&] { Flip("trust/snapshot.json.minisig", 70); },
       "trust/snapshot.json.minisig"},
      {"its signature gone",
       [&] { ASSERT_TRUE(Remove(DefaultEnv(), In("trust/snapshot.json.minisig"))); },
       "trust/snapshot.json.minisig is missing: the snapshot is not signed (run zpapack catalog "
       "sign)"},
      {"a file added", [&] { Put("packages/extra.zpa", "x"); },
       "packages/extra.zpa: not in the snapshot: added after the store was signed" + ifYours},
      {"a file deleted", [&] { ASSERT_TRUE(Remove(DefaultEnv(), In(".well-known/security.txt"))); },
       ".well-known/security.txt: listed in the snapshot but missing from the store"},
      {"a link added", [&] { ASSERT_EQ(symlink("/etc/passwd", In("passwd").c_str()), 0); },
       "passwd is a symbolic link: a snapshot cannot vouch for what it names"},
      {"a file replaced by a link",
       [&] {
         ASSERT_TRUE(Remove(DefaultEnv(), In("trust/operator.txt")));
         ASSERT_EQ(symlink("/etc/passwd", In("trust/operator.txt").c_str()), 0);
       },
       "trust/operator.txt is a symbolic link: a snapshot cannot vouch for what it names"},
      {"a snapshot that does not parse", [&] { Put("trust/snapshot.json", "{}"); },
       "trust/snapshot.json: snapshot: field \"schema\" is missing"},
      {"a snapshot too large",
       [&] { Put("trust/snapshot.json", std::string(kSnapshotMax + 1, ' ')); },
       "trust/snapshot.json is larger than 67108864 bytes"},
      {"its signature too large",
       [&] { Put("trust/snapshot.json.minisig", std::string(kSignatureFileMax + 1, ' ')); },
       "trust/snapshot.json.minisig is larger than 16384 bytes"},
      {"a policy too large",
       [&] { Put("trust/policy.json", std::string(kPolicyFileMax + 1, ' ')); },
       "trust/policy.json is larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    index_.Apps.clear();
    SetUp();
    SignOK();
    c.damage();
    CatalogCheck check = CheckSigned();
    const bool found = std::any_of(check.Problems.begin(), check.Problems.end(),
                                   [&](const std::string& p) { return p.starts_with(c.line); });
    EXPECT_TRUE(found) << problemsText(check);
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

TEST_F(SnapshotTest, CheckReadsEachPackageOnce) {
  SignOK();
  // A package is opened as often with a snapshot to compare as without:
  // the snapshot takes the digests the row check took. (With --deep, a
  // package that fails to verify has no digest to share, as these fakes.)
  auto opens = [&] {
    FaultEnv env;
    FaultEnv::Fault& count = env.Count(FaultKind::Open, "demo.app-1.0.0.zpa");
    EXPECT_EQ(problemsText(CheckWith(env, {})), "");
    return count.Calls();
  };
  const int with = opens();
  std::filesystem::rename(In("trust"), At("trust"));
  const int without = opens();
  std::filesystem::rename(At("trust"), In("trust"));
  EXPECT_GT(with, 0);
  EXPECT_EQ(with, without);
  // A package no row names is read by the snapshot's comparison alone.
  Put("packages/demo.app-0.9.0.zpa", "an earlier version");
  ASSERT_TRUE(Sign(DefaultEnv()));
  FaultEnv env;
  FaultEnv::Fault& count = env.Count(FaultKind::Open, "demo.app-0.9.0.zpa");
  EXPECT_EQ(problemsText(CheckWith(env, keys_)), "");
  EXPECT_GT(count.Calls(), 0);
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
    FaultEnv::Fault& count = env.Count(FaultKind::Open, "com.example.notes-1.2.0.zpa");
    // (The fixture's own apps are no packages: only they fail to verify.)
    const std::string problems = problemsText(CheckWith(env, {}, 0, /*deep=*/true));
    EXPECT_EQ(problems.find("notes"), std::string::npos) << problems;
    return count.Calls();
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
