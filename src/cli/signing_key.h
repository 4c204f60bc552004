// Opening the secret key a signing command names: the key file is read
// (refused when its group or others may read it) and, when it is
// encrypted, opened with the passphrase from --passphrase-file or typed on
// the terminal. Shared by sign and catalog sign.
#pragma once

#include <ostream>
#include <string>

#include "codec/signing.h"
#include "core/error.h"
#include "io/env.h"

namespace zpa {

// The key in the file `keyPath`; `passphraseFile` as ReadPassphrase takes
// it, the prompt written to `prompt`. The passphrase is wiped once used.
Result<SecretKey> OpenSigningKey(Env& env, const std::string& keyPath,
                                 const std::string& passphraseFile, std::ostream& prompt);

}  // namespace zpa
