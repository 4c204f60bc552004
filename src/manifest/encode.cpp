/*
 * Writes a Manifest back to JSON with json::Writer, with keys in the order the decoder's tables
 * list them. Required texts go through member and are written even when empty. The others go
 * through the Writer's Optional calls, and each optional section is written only when it is
 * present.
 */
#include "codec/json.h"
#include "manifest/parse.h"

namespace zpa {
namespace {

void member(json::Writer& w, std::string_view key, std::string_view value) {
  w.Key(key);
  w.String(value);
}

// The object is written even with no variables, so the binding section stays present when the
// output is decoded again.
void writeEnvironment(json::Writer& w, std::string_view key,
                      const WizardEnvironmentSpec& environment) {
  w.Key(key);
  w.BeginObject();
  if (!environment.Env.empty()) {
    w.Key("env");
    w.BeginObject();
    for (const auto& [name, value] : environment.Env)
      member(w, name, value);  // std::map: byte order
    w.EndObject();
  }
  w.EndObject();
}

void writeWeb(json::Writer& w, const WebSpec& web) {
  w.Key("web");
  w.BeginObject();
  member(w, "listen", web.Listen);
  // 0 is left out; any other port, negative too, is written.
  if (web.PreferredPort != 0) {
    w.Key("preferredPort");
    w.Int(web.PreferredPort);
  }
  w.OptionalString("openPath", web.OpenPath);
  w.OptionalString("healthPath", web.HealthPath);
  w.OptionalString("openMode", web.OpenMode);
  w.EndObject();
}

void writeNative(json::Writer& w, const NativeSpec& native) {
  w.Key("native");
  w.BeginObject();
  member(w, "executable", native.Executable);
  w.OptionalStringList("args", native.Args);
  w.OptionalString("workingDir", native.WorkingDir);
  w.EndObject();
}

void writeWizard(json::Writer& w, const WizardSpec& wizard) {
  w.Key("wizard");
  w.BeginObject();
  w.OptionalString("install", wizard.Install);
  w.OptionalString("config", wizard.Config);
  if (wizard.Bindings) {
    const WizardBindings& bindings = *wizard.Bindings;
    w.Key("bindings");
    w.BeginObject();
    // Here the port is a text, unlike web's integer.
    w.OptionalString("preferredPort", bindings.PreferredPort);
    if (bindings.Native) writeEnvironment(w, "native", *bindings.Native);
    if (bindings.Docker) writeEnvironment(w, "docker", *bindings.Docker);
    w.EndObject();
  }
  w.EndObject();
}

void writeStore(json::Writer& w, const StoreSpec& store) {
  w.Key("store");
  w.BeginObject();
  member(w, "category", store.Category);
  member(w, "author", store.Author);
  member(w, "developer", store.Developer);
  w.OptionalString("introduction", store.Introduction);
  w.OptionalString("summary", store.Summary);
  w.EndObject();
}

}  // namespace

std::string EncodeManifest(const Manifest& m) {
  json::Writer w;
  w.BeginObject();
  w.Key("schema");
  // Written even when 0, which ParseManifest would then reject with "unsupported schema 0".
  w.Int(m.Schema);
  member(w, "id", m.ID);
  member(w, "version", m.Version);
  member(w, "name", m.Name);
  w.OptionalString("description", m.Description);
  w.OptionalStringList("architectures", m.Architectures);
  w.OptionalString("icon", m.Icon);
  member(w, "runtime", m.Runtime);
  writeWeb(w, m.Web);
  if (m.Native) writeNative(w, *m.Native);
  // compose is always written once the section is present.
  if (m.Docker) {
    w.Key("docker");
    w.BeginObject();
    member(w, "compose", m.Docker->Compose);
    w.EndObject();
  }
  if (m.Wizard) writeWizard(w, *m.Wizard);
  if (m.Store) writeStore(w, *m.Store);
  w.EndObject();
  return w.str();
}

}  // namespace zpa
