// The ignore file of a source directory: read through the Env, and checked
// against the files the manifest cannot do without.
#pragma once

#include <string>

#include "core/error.h"
#include "io/env.h"
#include "manifest/manifest.h"
#include "package/ignore_rules.h"

namespace zpa {

// Reads and parses `root`/.zpaignore; no rules when there is none. Anything
// there but a regular file is refused, as is a file over maxIgnoreFileSize.
Result<IgnoreRules> LoadIgnoreFile(Env& env, const std::string& root);

// Refuses rules that would leave out manifest.json or a file the manifest
// names: the icon, the native executable, the Compose file and the wizard
// forms. A package without them could never be installed, so the rule is
// refused rather than the file found missing later. The first such file is
// named with the rule that leaves it out:
// `.zpaignore line 3 ("*.json") would leave out manifest.json`.
Status CheckIgnoreKeepsRequired(const IgnoreRules& rules, const Manifest& m);

}  // namespace zpa
