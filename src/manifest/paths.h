// Rules for paths inside a package and for HTTP paths of the web interface.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace zpa {

Status validatePackageRelativePath(std::string_view label, std::string_view path);
// Whether `path` is a clean package path, and if not, why.
Status CheckPackagePath(std::string_view path);
// Returns the path unchanged when it is a clean package path.
Result<std::string> CleanPackagePath(std::string_view path);
Status validateHTTPPath(std::string_view label, std::string_view path);

}  // namespace zpa
