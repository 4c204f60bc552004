// Compose file bytes through the Compose reader and both of its checks.
#include "package/compose.h"
#include "fuzz.h"

namespace zpa::fuzz {

void Compose(std::string_view data) {
  std::string path = ScratchFile("docker-compose.yml", data);
  auto doc = ReadDockerCompose(DefaultEnv(), path);
  if (!doc) return;
  (void)validateDockerCompose(*doc);
  (void)validateComposeWizardInterpolation(*doc);
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::Compose)
