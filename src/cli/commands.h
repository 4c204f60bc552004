// The commands. Each takes the arguments after its command word and
// writes its report to `out` and option errors to `err`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"

namespace zpa {

Status runInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
Status runValidate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
Status runBuild(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
Status runStore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Store upkeep: the verbs check, list, rebuild, prune and remove.
Status runCatalog(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zpa
