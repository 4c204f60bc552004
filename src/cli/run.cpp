#include "cli/run.h"

namespace zpa {

Status run(const std::vector<std::string>& args) {
  (void)args;
  return Fail("command is required");
}

}  // namespace zpa
