// Replays every kept fuzz input (fuzz/regressions/<target>/) and the seed
// corpus (fuzz/corpus/<target>/) through the fuzz entry points; a fault the
// fuzzer once found aborts or trips the sanitizers here again.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fuzz.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryKeptInputRunsCleanly) {
  const struct {
    const char* name;
    void (*entry)(std::string_view);
  } targets[] = {
      {"manifest", fuzz::Manifest},
      {"wizard_form", fuzz::WizardForm},
      {"compose", fuzz::Compose},
      {"package", fuzz::Package},
      {"store_index", fuzz::StoreIndex},
      {"flags", fuzz::Flags},
      {"checksums", fuzz::Checksums},
      {"signature_files", fuzz::SignatureFiles},
      {"trust_policy", fuzz::TrustPolicyFile},
      {"trusted_key", fuzz::TrustedKeyFile},
      {"snapshot", fuzz::Snapshot},
  };
  int replayed = 0;
  for (const auto& target : targets) {
    for (const char* kind : {"regressions", "corpus"}) {
      fs::path dir = fs::path(ZPA_SOURCE_DIR) / "fuzz" / kind / target.name;
      if (!fs::is_directory(dir)) continue;
      for (const auto& file : fs::directory_iterator(dir)) {
        if (!file.is_regular_file()) continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        SCOPED_TRACE(file.path().string());
        target.entry(data.str());
        ++replayed;
      }
    }
  }
  EXPECT_GT(replayed, 0) << "no fuzz inputs found under " << ZPA_SOURCE_DIR << "/fuzz";
}

}  // namespace
}  // namespace zpa
