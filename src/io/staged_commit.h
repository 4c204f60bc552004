// Several staged whole files put in place as one change, with an undo when
// a rename fails and interrupting signals held back meanwhile.
#pragma once

#include <vector>

#include "core/error.h"
#include "io/whole_file.h"

namespace zpa {

// Puts several staged files in place as one change. Every file is prepared
// (whole on disk) first; then they are renamed in the order given, with
// SIGINT, SIGTERM and SIGHUP held back until the last rename, and the
// directories are synced. If a rename fails, the ones done are undone: a
// target that existed is given back its earlier file (kept under a second
// name just before the rename), a new one is removed; so every target ends
// as it was or as staged. Returns the first error unchanged. Every call
// goes through `env`.
Status CommitStaged(Env& env, const std::vector<StagedFile*>& files);

}  // namespace zpa
