// The validate command.
#include "cli/commands.h"

namespace zpa {

Status runValidate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  (void)args; (void)out; (void)err;
  return Fail("validate is not built yet");
}

}  // namespace zpa
