// The manifest record and its sections, as decoded from manifest.json.
// Parsing, normalisation, rules and the canonical encoding live beside it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zpa {

struct WebSpec {
  std::string Listen;
  int64_t PreferredPort = 0;
  std::string OpenPath;
  std::string HealthPath;
  std::string OpenMode;
};

struct NativeSpec {
  std::string Executable;
  std::vector<std::string> Args;
  std::string WorkingDir;
};

struct DockerSpec {
  std::string Compose;
};

struct WizardEnvironmentSpec {
  std::map<std::string, std::string> Env;  // byte order of keys
};

struct WizardBindings {
  std::string PreferredPort;  // a field reference, unlike WebSpec's number
  std::optional<WizardEnvironmentSpec> Native;
  std::optional<WizardEnvironmentSpec> Docker;
};

struct WizardSpec {
  std::string Install;
  std::string Config;
  std::optional<WizardBindings> Bindings;
};

struct StoreSpec {
  std::string Category;
  std::string Author;
  std::string Developer;
  std::string Introduction;
  std::string Summary;
};

struct Manifest {
  int64_t Schema = 0;
  std::string ID;
  std::string Version;
  std::string Name;
  std::string Description;
  std::vector<std::string> Architectures;
  std::string Icon;
  std::string Runtime;
  WebSpec Web;
  std::optional<NativeSpec> Native;
  std::optional<DockerSpec> Docker;
  std::optional<WizardSpec> Wizard;
  std::optional<StoreSpec> Store;
};

}  // namespace zpa
