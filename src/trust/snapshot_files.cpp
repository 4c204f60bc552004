#include "trust/snapshot_files.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/signature_files.h"
#include "core/text.h"
#include "io/files.h"
#include "store/layout.h"

namespace zpa {

namespace {

std::string_view typeWord(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

bool plainName(std::string_view name) {
  if (!ValidUTF8(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A secret key file's key begins with its signature algorithm "Ed", its key
// derivation algorithm ("Sc" for scrypt, two zero bytes when the key is not
// encrypted) and its checksum algorithm "B2".
constexpr std::string_view kEncryptedKeyStart{"EdScB2", 6};
constexpr std::string_view kPlainKeyStart{"Ed\0\0B2", 6};

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<ServedTree> ListServedFiles(Env& env, const std::string& dir) {
  ServedTree tree;
  // Directories still to read, relative to the store ("" for the store).
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string sub = std::move(pending.back());
    pending.pop_back();
    Result<std::vector<std::string>> names = ListDir(env, sub.empty() ? dir : JoinPath(dir, sub));
    if (!names) return Fail(names.error());
    for (const std::string& name : *names) {
      const std::string rel = sub.empty() ? name : sub + "/" + name;
      if (!plainName(name)) {
        tree.Faults.push_back({rel, Quote(rel) +
                                        ": a name that is not valid UTF-8 or holds a control "
                                        "character, which a snapshot cannot list"});
        continue;
      }
      Result<struct stat> st = Lstat(env, JoinPath(dir, rel));
      if (!st) {
        if (st.error().IsNotFound()) continue;
        return Fail(st.error());
      }
      if (S_ISDIR(st->st_mode)) {
        pending.push_back(rel);
        continue;
      }
      if (S_ISREG(st->st_mode)) {
        if (IsTemporaryName(name) || rel == kSnapshotPath || rel == kSnapshotSignaturePath)
          continue;
        tree.Files.push_back(ServedFile{rel, static_cast<int64_t>(st->st_size)});
        continue;
      }
      tree.Faults.push_back({rel, rel + " is " + std::string(typeWord(st->st_mode)) +
                                      ": a snapshot cannot vouch for what it names"});
    }
  }
  std::sort(tree.Files.begin(), tree.Files.end(),
            [](const ServedFile& a, const ServedFile& b) { return a.Path < b.Path; });
  std::sort(tree.Faults.begin(), tree.Faults.end(),
            [](const ServedFault& a, const ServedFault& b) { return a.Path < b.Path; });
  return tree;
}

bool LooksLikeSecretKey(std::string_view text) {
  if (ParseSecretKey(text, "key")) return true;
  // Any run of base64 characters, wherever it stands: a key line alone, or
  // below a note, or indented, or ended by CR. Each run is decoded from each
  // of its first four characters, so that key bytes at any offset within it
  // show; a run with the first bytes of a secret key anywhere in it is one.
  // Sized once, never moved: a copy left behind would not be wiped.
  std::vector<unsigned char> bytes(text.size());
  bool found = false;
  for (size_t i = 0; i < text.size() && !found;) {
    if (!isBase64Char(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isBase64Char(text[end])) ++end;
    for (size_t shift = 0; shift < 4 && i + shift < end && !found; ++shift) {
      // Whole groups of four characters: their bytes, without padding.
      const size_t length = (end - i - shift) / 4 * 4;
      size_t n = 0;
      if (sodium_base642bin(bytes.data(), bytes.size(), text.data() + i + shift, length, nullptr,
                            &n, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
        continue;
      }
      const std::string_view decoded(reinterpret_cast<const char*>(bytes.data()), n);
      found = decoded.find(kEncryptedKeyStart) != std::string_view::npos ||
              decoded.find(kPlainKeyStart) != std::string_view::npos;
    }
    i = end;
  }
  // What was decoded may be a secret key.
  sodium_memzero(bytes.data(), bytes.size());
  return found;
}

Status CheckKeyOutsideStore(Env& env, const std::string& dir, const std::string& keyPath) {
  Result<struct stat> store = Stat(env, dir);
  if (!store) return Fail(store.error());
  Result<std::string> key = AbsolutePath(env, keyPath);
  if (!key) return Fail(key.error());
  // Up the directories the key really lies in, so that a linked path into
  // the store is caught.
  Result<std::optional<std::string>> inside =
      FindUpward(env, DirName(*key), [&](const std::string&, const struct stat& st) {
        return sameFile(st, *store);
      });
  if (!inside) return Fail(inside.error());
  if (*inside) {
    return Fail(keyPath + " lies inside the store directory " + dir +
                ": a secret key never goes in a store; keep it outside");
  }
  return {};
}

}  // namespace zpa
