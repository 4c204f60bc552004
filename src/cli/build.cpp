// The build command.
#include "cli/commands.h"

namespace zpa {

Status runBuild(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  (void)args; (void)out; (void)err;
  return Fail("build is not built yet");
}

}  // namespace zpa
