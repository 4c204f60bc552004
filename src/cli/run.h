// Command dispatch: picks the command by the first argument.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zpa {

Status run(const std::vector<std::string>& args);

}  // namespace zpa
