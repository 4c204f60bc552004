// The signature commands: key generate writes a key pair, sign verifies a
// package and writes its signature, verify checks a signature against the
// trusted keys and then the package.
#include <sys/stat.h>

#include <optional>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "cli/progress.h"
#include "cli/signing_key.h"
#include "codec/signature_io.h"
#include "codec/signing.h"
#include "core/text.h"
#include "io/files.h"
#include "store/store_files.h"
#include "verify/package_signature.h"

namespace zpa {

namespace {

// A key name names a file, the two files' name without .key and .pub: given
// a directory ("keys/", ".", or one that exists) the keys would be the hidden
// files keys/.key and keys/.pub.
Status checkKeyName(Env& env, const std::string& base) {
  // A name counts as a directory when it ends in '/', when its last part is '.' or '..', or when
  // it names an existing directory.
  const std::string last = BaseName(base);
  // base.back() needs a non-empty name; generateKey refuses a blank name before calling here.
  bool directory = base.back() == '/' || last == "." || last == "..";
  if (!directory) {
    // A path that cannot be stat'ed, such as one that does not exist yet, counts as a file name.
    Result<struct stat> st = Stat(env, base);
    directory = st && S_ISDIR(st->st_mode);
  }
  if (!directory) return {};
  // For example, "keys/" suggests "keys/name" and "." suggests "./name".
  const std::string name = (base.back() == '/' ? base : base + "/") + "name";
  return Fail("key generate needs a file name for the key, not a directory: " + base + " (give " +
              name + " to write " + name + ".key and " + name + ".pub)");
}

Status generateKey(Env& env, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err) {
  FlagSet flags("key generate", err);
  bool unencrypted = false;
  std::string passphraseFile;
  flags.Bool("unencrypted", &unencrypted, false, "write the secret key without a passphrase");
  flags.String("passphrase-file", &passphraseFile, "",
               "read the passphrase from the first line of this file (- for standard input)");
  Status s = flags.Parse(moveLeadingPositional(args));
  if (!s) return s;
  if (flags.Args().size() != 1) return Fail("key generate requires one key name");
  if (unencrypted && !passphraseFile.empty()) {
    return Fail("--unencrypted and --passphrase-file exclude each other");
  }
  const std::string& base = flags.Args()[0];
  // Refusing a whitespace-only name also keeps the name non-empty for checkKeyName.
  if (TrimSpace(base).empty()) return Fail("key generate requires one key name");
  if (Status named = checkKeyName(env, base); !named) return named;
  // Both location checks run before any passphrase is asked, so a bad name costs no typing.
  if (Status outside = CheckSecretKeyOutsideStore(env, base + ".key"); !outside) return outside;

  std::optional<Passphrase> passphrase;
  if (!unencrypted) {
    // Asks twice when typed; the prompts go to the error stream, so standard output holds only the
    // report line.
    auto read = ReadPassphrase(env, passphraseFile, true, err);
    if (!read) return Fail(read.error());
    // An empty passphrase is refused rather than taken to mean no encryption; that needs
    // --unencrypted.
    if (read->View().empty()) {
      return Fail("the passphrase is empty; give --unencrypted for a key without one");
    }
    // Passphrase is move-only and wipes its buffer when destroyed, so the bytes live in exactly
    // one place.
    passphrase.emplace(std::move(*read));
  }
  auto key = GenerateKey(env);
  if (!key) return Fail(key.error());
  const std::string id = KeyIdText(key->Id);
  // Stays empty for --unencrypted, which tells SealSecretKey to write the key without a
  // passphrase.
  std::optional<std::string_view> secret;
  if (passphrase) secret = passphrase->View();
  auto sealed = SealSecretKey(env, *key, secret, kDefaultKdfLimits, "zpapack secret key " + id);
  if (!sealed) return Fail(sealed.error());
  // Nothing is written until sealing has succeeded.
  s = WriteKeyFiles(env, base, *sealed, key->Public(), "zpapack public key " + id);
  if (!s) return s;
  out << "key " << id << ": wrote " << base << ".key and " << base << ".pub\n";
  return {};
}

}  // namespace

Status runKey(Env& env, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
  // The verb is consumed here; generateKey's parser sees only what follows it.
  if (args.empty() || args[0] != "generate") {
    return Fail("key requires the verb generate");
  }
  return generateKey(env, std::vector<std::string>(args.begin() + 1, args.end()), out, err);
}

Status runSign(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
  FlagSet flags("sign", err);
  std::string keyPath;
  std::string passphraseFile;
  flags.String("key", &keyPath, "", "secret key file (.key)");
  flags.String("passphrase-file", &passphraseFile, "",
               "read the passphrase from the first line of this file (- for standard input)");
  Status s = flags.Parse(moveLeadingPositional(args));
  if (!s) return s;
  if (flags.Args().size() != 1) return Fail("sign requires one .zpa package");
  if (keyPath.empty()) return Fail("--key is required");

  // The key is opened, and any passphrase read, before the package is touched.
  auto key = OpenSigningKey(env, keyPath, passphraseFile, err);
  if (!key) return Fail(key.error());

  const std::string& packagePath = flags.Args()[0];
  auto progress = ProgressLine::OnStandardError(env, "verifying", err);
  auto signedPackage = SignPackage(env, packagePath, *key, progress.Callback());
  // The progress line goes before either the error or the report, so neither is printed over a
  // half-drawn line.
  progress.Erase();
  if (!signedPackage) return Fail(signedPackage.error());
  out << "signed " << packagePath << ": id=" << signedPackage->Package.ID
      << " version=" << signedPackage->Package.Version
      << " key=" << KeyIdText(signedPackage->SignedBy)
      << " signature=" << signedPackage->SignaturePath << "\n";
  return {};
}

Status runVerify(Env& env, const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err) {
  FlagSet flags("verify", err);
  std::vector<std::string> keyPaths;
  std::string signaturePath;
  // Each --key adds one more path; any of the keys may have made the signature.
  flags.Strings("key", &keyPaths, "trusted public key file (.pub); may be given more than once");
  flags.String("signature", &signaturePath, "",
               "signature file (default: the package's path with " + std::string(kSignatureSuffix) +
                   " added)");
  Status s = flags.Parse(moveLeadingPositional(args));
  if (!s) return s;
  if (flags.Args().size() != 1) return Fail("verify requires one .zpa package");
  if (keyPaths.empty()) return Fail("--key is required");

  std::vector<PublicKey> keys;
  // Every key file must read, or the command fails before verifying anything.
  for (const std::string& path : keyPaths) {
    auto key = ReadPublicKeyFile(env, path);
    if (!key) return Fail(key.error());
    keys.push_back(*key);
  }
  auto progress = ProgressLine::OnStandardError(env, "verifying", err);
  auto checked =
      VerifySignedPackage(env, flags.Args()[0], keys, signaturePath, progress.Callback());
  progress.Erase();
  if (!checked) return Fail(checked.error());
  out << "verified package: id=" << checked->Package.ID << " version=" << checked->Package.Version
      << " key=" << KeyIdText(checked->SignedBy) << "\n";
  return {};
}

}  // namespace zpa
