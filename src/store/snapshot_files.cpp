#include "store/snapshot_files.h"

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

// The value of a base64 character (the standard alphabet), or -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of `run` (base64 characters only, no padding) into `out`; a
// last group of fewer than four characters gives the whole bytes it holds.
// `out` must have room for them all.
void decodeBase64(std::string_view run, std::vector<unsigned char>& out) {
  sodium_memzero(out.data(), out.size());
  out.clear();
  uint32_t bits = 0;
  int held = 0;
  for (char c : run) {
    bits = ((bits << 6) | static_cast<uint32_t>(base64Value(c))) & 0xfff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<unsigned char>(bits >> held));
    }
  }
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
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size());  // never moved: the old copy would not be wiped
  bool found = false;
  for (size_t i = 0; i < text.size() && !found;) {
    if (base64Value(text[i]) < 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && base64Value(text[end]) >= 0) ++end;
    for (size_t shift = 0; shift < 4 && i + shift < end && !found; ++shift) {
      decodeBase64(text.substr(i + shift, end - i - shift), bytes);
      const std::string_view decoded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
  // Up from the key's directory through "..", which the system resolves
  // after any link on the way, so a linked path into the store is caught.
  std::string at = DirName(*key);
  Result<struct stat> here = Stat(env, at);
  if (!here) return Fail(here.error());
  while (at.size() < 4000) {
    if (sameFile(*here, *store)) {
      return Fail(keyPath + " lies inside the store directory " + dir +
                  ": a secret key never goes in a store; keep it outside");
    }
    const std::string up = at + "/..";
    Result<struct stat> parent = Stat(env, up);
    if (!parent) return Fail(parent.error());
    if (sameFile(*parent, *here)) break;  // the root
    at = up;
    here = parent;
  }
  return {};
}

}  // namespace zpa
