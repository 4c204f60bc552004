// Entry points of the fuzz targets, shared by the libFuzzer binaries and the
// test that replays every input that once crashed or hung. Each takes the raw
// input bytes and must return normally whatever they hold.
#pragma once

#include <string>
#include <string_view>

namespace zpa::fuzz {

void Manifest(std::string_view data);
void WizardForm(std::string_view data);
void Compose(std::string_view data);
void Package(std::string_view data);
void StoreIndex(std::string_view data);
void Flags(std::string_view data);
void Checksums(std::string_view data);
void SignatureFiles(std::string_view data);
void TrustPolicyFile(std::string_view data);
void TrustedKeyFile(std::string_view data);
void Snapshot(std::string_view data);

// Writes `data` to a scratch file of this process (one per name, created on
// first use under a private directory in /tmp, removed at exit) and returns
// its path.
std::string ScratchFile(std::string_view name, std::string_view data);

}  // namespace zpa::fuzz

// Defines the libFuzzer entry of a binary built for fuzzing; expands to
// nothing in the normal build.
#ifdef ZPA_FUZZ_ENTRY
#include <cstddef>
#include <cstdint>
#define ZPA_FUZZ_TARGET(fn)                                                 \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    fn(std::string_view(reinterpret_cast<const char*>(data), size));        \
    return 0;                                                               \
  }
#else
#define ZPA_FUZZ_TARGET(fn)
#endif
