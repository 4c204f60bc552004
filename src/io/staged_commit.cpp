#include "io/staged_commit.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "io/files.h"
#include "io/interrupt_hold.h"

namespace zpa {

namespace {

// A target put in place, and its earlier file kept under a second name
// (empty when there was none, or the file system could not keep it).
struct Installed {
  const std::string* target;
  bool existed;
  std::string earlier;
};

// Keeps the file now at `target` under a second name, for an undo. Empty
// when there is no such file; also where the file system has no hard links
// (the change then goes on, without an undo for that file).
Result<std::string> keepEarlier(Env& env, const std::string& target, bool& existed) {
  Result<std::string> kept = LinkAsTemp(env, target, StagedFilePrefix(target), kStagedSuffix);
  existed = true;
  if (kept) return kept;
  const int err = kept.error().SysErrno();
  if (err == ENOENT) existed = false;
  if (err == ENOENT || err == EPERM || err == EOPNOTSUPP || err == EMLINK) return std::string();
  return Fail(kept.error());
}

// Best effort: each target back to what it was.
void undo(Env& env, std::vector<Installed>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (!it->earlier.empty()) {
      if (Rename(env, it->earlier, *it->target)) it->earlier.clear();
    } else if (!it->existed) {
      (void)Remove(env, *it->target);
    }
  }
}

}  // namespace

Status CommitStaged(Env& env, const std::vector<StagedFile*>& files) {
  for (StagedFile* f : files) {
    if (Status s = f->Prepare(); !s) return s;
  }
  std::vector<Installed> done;
  done.reserve(files.size());
  Status result;
  {
    InterruptHold hold(env);
    for (StagedFile* f : files) {
      bool existed = false;
      Result<std::string> earlier = keepEarlier(env, f->target(), existed);
      if (!earlier) {
        result = Fail(earlier.error());
        break;
      }
      if (Status s = f->Install(); !s) {
        // This target is as it was: its second name only goes.
        if (!earlier->empty()) (void)Remove(env, *earlier);
        result = std::move(s);
        break;
      }
      done.push_back(Installed{&f->target(), existed, std::move(*earlier)});
    }
    if (!result.has_value()) undo(env, done);
  }
  std::vector<std::string> dirs;
  for (const Installed& i : done) {
    if (!i.earlier.empty()) (void)Remove(env, i.earlier);
    std::string dir = DirName(*i.target);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  if (!result.has_value()) return result;
  for (const std::string& dir : dirs) {
    if (Status s = SyncDir(env, dir); !s) return s;
  }
  return {};
}

}  // namespace zpa
