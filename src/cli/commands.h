// The commands. Each takes the Env that reaches the system, the arguments
// after its command word, and writes its report to `out` and option errors
// to `err`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

Status runInit(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);
Status runValidate(Env& env, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err);
Status runBuild(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);
Status runStore(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);
// Store upkeep: runs the verb of CatalogVerbs() (command_table.h) that the
// first argument names.
Status runCatalog(Env& env, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err);

// Signatures: key generate, sign and verify.
Status runKey(Env& env, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
Status runSign(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);
Status runVerify(Env& env, const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err);

}  // namespace zpa
