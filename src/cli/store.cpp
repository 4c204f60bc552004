// The store command.
#include "cli/commands.h"

namespace zpa {

Status runStore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  (void)args; (void)out; (void)err;
  return Fail("store is not built yet");
}

}  // namespace zpa
