// The init command.
#include "cli/commands.h"

namespace zpa {

Status runInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  (void)args; (void)out; (void)err;
  return Fail("init is not built yet");
}

}  // namespace zpa
