/*
 * Implements the catalog sign verb and the --key and --min-version options that catalog check
 * uses. runCatalogSign validates its flags and the expiry first. It then opens the store and
 * requires the secret key to lie outside it before unlocking that key, signs the snapshot behind a
 * progress line, and reports the version, the file and byte counts, the expiry and the key id.
 * SnapshotCheckFlags works in two steps: Declare registers the flags on a FlagSet, and after
 * parsing Apply validates them and loads each public key into CheckOptions.
 */
#include "cli/catalog_snapshot.h"

#include "cli/progress.h"
#include "cli/signing_key.h"
#include "codec/signature_io.h"
#include "core/text.h"
#include "store/store_files.h"
#include "trust/snapshot_sign.h"

namespace zpa {

Status runCatalogSign(Env& env, const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err) {
  FlagSet flags("catalog sign", err);
  std::string storeDir, keyPath, expires, passphraseFile;
  flags.String("store-dir", &storeDir, "", "store directory that holds index.json");
  flags.String("key", &keyPath, "", "secret key file (.key)");
  flags.String("expires", &expires, "30d",
               "how long the snapshot stays valid: a number followed by s, m, h, d or w");
  flags.String("passphrase-file", &passphraseFile, "",
               "read the passphrase from the first line of this file (- for standard input)");
  if (Status s = flags.Parse(moveLeadingPositional(args)); !s) return s;
  // No positional argument is accepted; the first extra one is named in the error.
  if (!flags.Args().empty()) return Fail("unexpected argument " + Quote(flags.Args()[0]));
  if (TrimSpace(storeDir).empty()) return Fail("--store-dir is required");
  if (keyPath.empty()) return Fail("--key is required");
  // The expiry text is parsed before the store is opened, so a bad --expires fails without
  // touching the disk.
  Result<int64_t> lifetime = ParseSnapshotLifetime(expires);
  if (!lifetime) return FailWrap("--expires", lifetime.error());

  // Refused before a passphrase is asked for.
  Result<std::string> dir = OpenStoreDir(env, storeDir);
  if (!dir) return Fail(dir.error());
  if (Status s = CheckSecretKeyOutsideStore(env, keyPath, *dir); !s) return s;
  // The passphrase comes from passphraseFile or is asked for on err, only after every cheaper
  // check has passed.
  Result<SecretKey> key = OpenSigningKey(env, keyPath, passphraseFile, err);
  if (!key) return Fail(key.error());

  SnapshotSignOptions options;
  options.keyPath = keyPath;
  options.lifetime = *lifetime;
  auto progress = ProgressLine::OnStandardError(env, "signing", err);
  options.progress = progress.Callback();
  Result<SignedSnapshot> signedStore = SignSnapshot(env, *dir, *key, options);
  progress.Erase();
  if (!signedStore) return Fail(signedStore.error());
  // Singular and plural are chosen separately for files and bytes, e.g. "1 file (2 bytes)".
  out << "signed snapshot version " << signedStore->Version << " of " << signedStore->Files
      << (signedStore->Files == 1 ? " file (" : " files (") << signedStore->Bytes
      << (signedStore->Bytes == 1 ? " byte), " : " bytes), ") << "expires " << signedStore->Expires
      << ", key " << KeyIdText(signedStore->SignedBy) << "\n";
  return {};
}

void SnapshotCheckFlags::Declare(FlagSet& flags) {
  // Each --key adds another path, so several trusted keys can be given.
  flags.Strings("key", &keyPaths,
                "trusted public key file (.pub) of the store's snapshot; may be given more than "
                "once");
  flags.Int("min-version", &minVersion, 0,
            "refuse a snapshot older than this version (needs --key)");
}

Status SnapshotCheckFlags::Apply(Env& env, CheckOptions& options) const {
  if (minVersion < 0) return Fail("--min-version must not be negative");
  // A minimum version is refused without a key; 0 means no minimum.
  if (minVersion > 0 && keyPaths.empty()) return Fail("--min-version needs --key");
  // The first unreadable key file fails Apply. Keys read before it stay appended to options.
  for (const std::string& path : keyPaths) {
    Result<PublicKey> key = ReadPublicKeyFile(env, path);
    if (!key) return Fail(key.error());
    options.keys.push_back(*key);
  }
  options.minVersion = minVersion;
  return {};
}

}  // namespace zpa
