// Single steps of Build and ValidateSource, for the builder and its tests;
// other rooms use builder.h only.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "io/env.h"
#include "manifest/manifest.h"
#include "package/collect.h"

namespace zpa {

// True when `target` is `base` or lies below it, compared lexically.
Result<bool> pathInside(const std::string& base, const std::string& target);
// Both Compose checks of a container app, on one reading of its file.
Status validateSourceDockerCompose(Env& env, const std::string& root, const Manifest& m);
// Trims the path and makes it absolute; a blank path is "path is required".
Result<std::string> filepathAbs(Env& env, std::string_view path);

}  // namespace zpa
