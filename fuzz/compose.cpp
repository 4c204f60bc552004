// Compose file bytes through the Compose checks, which read a path.
#include "fuzz.h"
#include "package/compose.h"

namespace zpa::fuzz {

void Compose(std::string_view data) {
  std::string path = ScratchFile("docker-compose.yml", data);
  (void)validateDockerCompose(path);
  (void)validateComposeWizardInterpolation(path);
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::Compose)
