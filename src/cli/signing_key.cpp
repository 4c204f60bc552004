/*
 * Reads the key file, asks for a passphrase only when the file marks the key as encrypted, and
 * opens the key with that passphrase or with an empty view otherwise.
 */
#include "cli/signing_key.h"

#include <optional>

#include "cli/passphrase.h"
#include "codec/signature_io.h"

namespace zpa {

Result<SecretKey> OpenSigningKey(Env& env, const std::string& keyPath,
                                 const std::string& passphraseFile, std::ostream& prompt) {
  auto file = ReadSecretKeyFile(env, keyPath);
  if (!file) return Fail(file.error());
  std::optional<Passphrase> passphrase;
  if (file->Encrypted) {
    auto read = ReadPassphrase(env, passphraseFile, false, prompt);
    if (!read) return Fail(read.error());
    passphrase.emplace(std::move(*read));
  }
  // An unencrypted key gets an empty passphrase view, and the terminal or passphrase file is never
  // read for it.
  return OpenSecretKey(*file, passphrase ? passphrase->View() : std::string_view(), keyPath);
}

}  // namespace zpa
