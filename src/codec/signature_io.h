// Reading and writing the signature format's files: public and secret key
// files, signature files. Reads are bounded and refuse anything but a
// regular file; a secret key file that others than its owner may read is
// refused; every file is written whole (staged, then renamed).
#pragma once

#include <string>
#include <string_view>

#include "codec/signature_files.h"
#include "core/error.h"
#include "io/env.h"
#include "io/files.h"

namespace zpa {

// Key files are the ones the user names: a link to a regular file is
// followed (a link to anything else is refused).
Result<PublicKey> ReadPublicKeyFile(Env& env, const std::string& path);
// A signature the user names is read through a link (Follow); one a store
// holds is read only as a regular file of its own (Refuse).
Result<Signature> ReadSignatureFile(Env& env, const std::string& path,
                                    LastLink link = LastLink::Refuse);
// The file's bytes are wiped once parsed. A mode with any group or other
// permission, of the file a link reaches too, fails with a line saying to
// run chmod 600.
Result<SecretKeyFile> ReadSecretKeyFile(Env& env, const std::string& path);

// Writes "<base>.key" (mode 0600) and "<base>.pub" as one change; fails,
// writing nothing, when either exists.
Status WriteKeyFiles(Env& env, const std::string& base, const SecretKeyFile& secret,
                     const PublicKey& key, std::string_view publicComment);

// Writes (or replaces) the signature file at `path`, whole.
Status WriteSignatureFile(Env& env, const std::string& path, const Signature& sig);

}  // namespace zpa
