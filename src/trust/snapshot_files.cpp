#include "trust/snapshot_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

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

}  // namespace zpa
