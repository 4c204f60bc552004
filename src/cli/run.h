// Command dispatch: picks the command by the first argument.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

// Every command reaches the system through `env`.
Status run(Env& env, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The usage text: a line for each command of the table (command_table.h).
void printUsage(std::ostream& err);

}  // namespace zpa
