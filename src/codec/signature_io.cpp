/*
 * Reads and writes the key and signature files on disk. Each read is capped in size and the bytes
 * are passed to the parsers in signature_files. A secret key file is refused when its permission
 * bits allow group or other access, and the bytes read from it are wiped once parsed. Writes stage
 * the text in a new file and then commit it. The two key files are committed together, and only
 * when neither already exists.
 */
#include "codec/signature_io.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "io/bounded_read.h"
#include "io/files.h"
#include "io/staged_commit.h"
#include "io/whole_file.h"

namespace zpa {

namespace {

// Formats the permission bits as four octal digits, so 0640 gives "0640". Four digits and the
// terminating NUL fit in the 8-byte buffer.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

Result<PublicKey> ReadPublicKeyFile(Env& env, const std::string& path) {
  auto text = ReadBounded(env, path, kKeyFileMax, LastLink::Follow);
  if (!text) return Fail(text.error());
  return ParsePublicKey(*text, path);
}

Result<Signature> ReadSignatureFile(Env& env, const std::string& path, LastLink link) {
  auto text = ReadBounded(env, path, kSignatureFileMax, link);
  if (!text) return Fail(text.error());
  return ParseSignature(*text, path);
}

// The mode is read through the handle that is then read from, so the permissions checked belong to
// the same file whose bytes are parsed.
Result<SecretKeyFile> ReadSecretKeyFile(Env& env, const std::string& path) {
  // The mode looked at is that of the file a link reaches.
  auto file = File::OpenRegular(env, path, LastLink::Follow);
  if (!file) return Fail(file.error());
  auto info = file->Stat();
  if (!info) return Fail(info.error());
  // Any group or other bit fails. For example, 0640 & 077 = 040, which is refused, while 0600 &
  // 077 = 0, which is accepted.
  if ((info->st_mode & 077) != 0) {
    return Fail(path + ": a secret key that others than its owner may use (mode " +
                octal(info->st_mode) + "); run chmod 600 " + path);
  }
  std::vector<char> buf;
  auto n = ReadBoundedInto(*file, buf, kKeyFileMax);
  // On a failed read, n.error() is carried into a Result of the right type, so the wipe below
  // still runs on both paths.
  Result<SecretKeyFile> key = n ? ParseSecretKey(std::string_view(buf.data(), *n), path)
                                : Result<SecretKeyFile>(std::unexpected(n.error()));
  sodium_memzero(buf.data(), buf.size());
  return key;
}

Status WriteKeyFiles(Env& env, const std::string& base, const SecretKeyFile& secret,
                     const PublicKey& key, std::string_view publicComment) {
  const std::string keyPath = base + ".key";
  const std::string pubPath = base + ".pub";
  // Both paths are checked before anything is written. Lstat means a link at either path, even a
  // dangling one, counts as existing. Any lookup error other than not-found also stops the write.
  for (const std::string& path : {keyPath, pubPath}) {
    auto there = Lstat(env, path);
    if (there) return Fail(path + " already exists");
    if (!there.error().IsNotFound()) return Fail(there.error());
  }
  std::string text = SecretKeyText(secret);
  auto keyFile = StageFileWithData(env, keyPath, text);
  // The secret key text is wiped before the staging result is looked at, so it is wiped whether
  // staging succeeded or not.
  sodium_memzero(text.data(), text.size());
  if (!keyFile) return Fail(keyFile.error());
  // Synced and closed here, the staged file keeps the 0600 it was made with.
  if (Status s = keyFile->file().Sync(); !s) return s;
  if (Status s = keyFile->file().Close(); !s) return s;
  auto pubFile = StageFileWithData(env, pubPath, PublicKeyText(key, publicComment));
  if (!pubFile) return Fail(pubFile.error());
  // Both staged files are committed in one call. A test shows that a failed rename of the .pub
  // file leaves neither file in the directory.
  return CommitStaged(env, {&*keyFile, &*pubFile});
}

Status WriteSignatureFile(Env& env, const std::string& path, const Signature& sig) {
  auto staged = StageFileWithData(env, path, SignatureText(sig));
  if (!staged) return Fail(staged.error());
  return staged->Commit();
}

}  // namespace zpa
