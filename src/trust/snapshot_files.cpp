/*
 * Walks a store tree depth first with an explicit stack of relative directory paths, using lstat
 * so that links are reported, never followed. Each directory's names are sorted, regular files go
 * to `file`, unlistable entries go to `fault`, and subdirectories are pushed for later.
 */
#include "trust/snapshot_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "io/files.h"
#include "store/layout.h"

namespace zpa {

namespace {

// Directories and regular files are handled by the caller, so only the other types reach here.
std::string_view typeWord(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Refuses invalid UTF-8 and any byte below 0x20 or equal to 0x7f (DEL).
bool plainName(std::string_view name) {
  if (!ValidUTF8(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

Status WalkServedFiles(Env& env, const std::string& dir,
                       const std::function<Status(const ServedFile&)>& file,
                       const std::function<Status(const ServedFault&)>& fault) {
  // Directories still to read, relative to the store ("" for the store),
  // the next one last.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string sub = std::move(pending.back());
    pending.pop_back();
    Result<std::vector<std::string>> names = ListDir(env, sub.empty() ? dir : JoinPath(dir, sub));
    if (!names) return Fail(names.error());
    std::sort(names->begin(), names->end());
    std::vector<std::string> below;
    for (const std::string& name : *names) {
      const std::string rel = sub.empty() ? name : sub + "/" + name;
      if (!plainName(name)) {
        Status s = fault({rel, Quote(rel) + ": a name that is not valid UTF-8 or holds a control "
                                            "character, which a snapshot cannot list"});
        if (!s) return s;
        continue;
      }
      Result<struct stat> st = Lstat(env, JoinPath(dir, rel));
      if (!st) {
        // An entry removed between listing and lstat is skipped, not an error.
        if (st.error().IsNotFound()) continue;
        return Fail(st.error());
      }
      if (S_ISDIR(st->st_mode)) {
        below.push_back(rel);
        continue;
      }
      Status s;
      if (S_ISREG(st->st_mode)) {
        // The snapshot cannot list itself, and temporary files are not served content.
        if (IsTemporaryName(name) || rel == kSnapshotPath || rel == kSnapshotSignaturePath) {
          continue;
        }
        s = file(ServedFile{rel, static_cast<int64_t>(st->st_size)});
      } else {
        s = fault({rel, rel + " is " + std::string(typeWord(st->st_mode)) +
                            ": a snapshot cannot vouch for what it names"});
      }
      if (!s) return s;
    }
    // Pushing in reverse pops them in byte order: with below = ["a", "b"], "a" is read next.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
  return {};
}

}  // namespace zpa
