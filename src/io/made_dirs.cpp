/*
 * Make lists, via Lstat, the names missing on the way to a path before creating them; on success
 * they join dirs_ parents first, and Undo, also run by the destructor, removes them deepest first.
 */
#include "io/made_dirs.h"

#include <utility>

#include "io/files.h"

namespace zpa {

MadeDirs::MadeDirs(MadeDirs&& other) noexcept
    : env_(other.env_), dirs_(std::exchange(other.dirs_, {})) {}

MadeDirs::~MadeDirs() { Undo(); }

Status MadeDirs::Make(const std::string& path) {
  std::vector<std::string> missing;  // deepest first
  for (std::string at = path;; at = DirName(at)) {
    Result<struct stat> st = Lstat(*env_, at);
    // Stops at the root, where DirName returns its input.
    if (st || !st.error().IsNotFound() || DirName(at) == at) break;
    missing.push_back(at);
  }
  Status made = MakeDirs(*env_, path);
  if (!made) {
    for (const std::string& dir : missing) (void)RemoveDir(*env_, dir);
    return made;
  }
  dirs_.insert(dirs_.end(), missing.rbegin(), missing.rend());
  return made;
}

void MadeDirs::Undo() {
  for (auto dir = dirs_.rbegin(); dir != dirs_.rend(); ++dir) (void)RemoveDir(*env_, *dir);
  dirs_.clear();
}

}  // namespace zpa
