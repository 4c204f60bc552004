// The directories a command makes on its way to a path, removed again unless
// the command keeps them: a command that fails leaves no empty directory of
// its own behind.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

class MadeDirs {
 public:
  explicit MadeDirs(Env& env) : env_(&env) {}
  MadeDirs(MadeDirs&& other) noexcept;
  MadeDirs& operator=(MadeDirs&&) = delete;
  MadeDirs(const MadeDirs&) = delete;
  MadeDirs& operator=(const MadeDirs&) = delete;
  // Undo, unless kept.
  ~MadeDirs();

  // MakeDirs(path), remembering the directories on the way that were not
  // there: `path` and its parents, up to the first name that exists (or
  // that cannot be looked up). When the making fails, those it made before
  // failing are removed again at once, and none is remembered.
  Status Make(const std::string& path);
  // Removes the directories remembered, the last made first, and forgets
  // them. One that is not empty (or not there) stays, and nothing is
  // reported.
  void Undo();
  // Forgets the directories remembered: they stay.
  void Keep() { dirs_.clear(); }

 private:
  Env* env_;
  std::vector<std::string> dirs_;  // in the order made, parents first
};

}  // namespace zpa
