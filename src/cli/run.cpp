#include "cli/run.h"

#include "cli/commands.h"

namespace zpa {

void printUsage(std::ostream& err) { (void)err; }

Status run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  (void)args; (void)out; (void)err;
  return Fail("command is required");
}

}  // namespace zpa
