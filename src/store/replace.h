// Whole-file replacement for the files of a store: the new content goes to a
// temporary file beside the target, is flushed to disk and renamed over it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace zpa {

// Creates "<dir of target>/<prefix><random>.tmp", lets `fill` write into it,
// flushes and closes it, sets mode 0644 and renames it to `target`. On any
// failure the temporary file is removed and the first error is returned
// unchanged.
Status ReplaceFile(const std::string& target, std::string_view prefix,
                   const std::function<Status(File&)>& fill);

// ReplaceFile with the given bytes, under the prefix "." + base name + ".".
Status ReplaceFileWithData(const std::string& target, std::string_view data);

}  // namespace zpa
