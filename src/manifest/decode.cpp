// Decoding of manifest JSON into the records: unknown keys are errors at every
// level, keys match exactly or else without regard to case, a later duplicate
// key decodes over the earlier one, and null leaves a field empty.
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "manifest/parse.h"

namespace zpa {
namespace {

using json::Value;

std::string join(std::string_view path, std::string_view key) {
  return std::string(path) + "." + std::string(key);
}

// Decodes an object into `out`, creating the section when it is absent; a
// null makes the section absent.
template <typename T, typename F>
Status decodeSection(const Value& v, std::string_view field, std::optional<T>& out,
                     F&& decodeInto) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (v.kind != json::Kind::Object) return std::unexpected(json::TypeError(v, "object", field));
  if (!out) out.emplace();
  return decodeInto(v, *out);
}

Status decodeList(const Value& v, std::string_view field, std::vector<std::string>& out) {
  out.clear();
  return json::DecodeStringList(v, field, out);
}

Status decodeWeb(const Value& v, WebSpec& web) {
  if (v.isNull()) return {};
  if (v.kind != json::Kind::Object) return std::unexpected(json::TypeError(v, "object", "web"));
  return json::DecodeObject(
      v, {"listen", "preferredPort", "openPath", "healthPath", "openMode"}, true,
      [&](int index, const Value& member) -> Status {
        switch (index) {
          case 0: return json::DecodeString(member, "web.listen", web.Listen);
          case 1: return json::DecodeInt64(member, "web.preferredPort", web.PreferredPort);
          case 2: return json::DecodeString(member, "web.openPath", web.OpenPath);
          case 3: return json::DecodeString(member, "web.healthPath", web.HealthPath);
          default: return json::DecodeString(member, "web.openMode", web.OpenMode);
        }
      });
}

Status decodeNative(const Value& v, NativeSpec& native) {
  return json::DecodeObject(
      v, {"executable", "args", "workingDir"}, true, [&](int index, const Value& member) -> Status {
        switch (index) {
          case 0: return json::DecodeString(member, "native.executable", native.Executable);
          case 1: return decodeList(member, "native.args", native.Args);
          default: return json::DecodeString(member, "native.workingDir", native.WorkingDir);
        }
      });
}

Status decodeDocker(const Value& v, DockerSpec& docker) {
  return json::DecodeObject(v, {"compose"}, true, [&](int, const Value& member) -> Status {
    return json::DecodeString(member, "docker.compose", docker.Compose);
  });
}

// A table of variable names to texts; entries merge into what is there.
Status decodeEnv(const Value& v, std::string_view field, std::map<std::string, std::string>& env) {
  if (v.isNull()) {
    env.clear();
    return {};
  }
  if (v.kind != json::Kind::Object) return std::unexpected(json::TypeError(v, "object", field));
  for (const auto& [key, member] : v.members) {
    std::string text;
    Status status = json::DecodeString(member, join(field, key), text);
    if (!status) return status;
    env[key] = std::move(text);
  }
  return {};
}

auto environmentDecoder(std::string_view path) {
  return [path](const Value& v, WizardEnvironmentSpec& environment) -> Status {
    return json::DecodeObject(v, {"env"}, true, [&](int, const Value& member) -> Status {
      return decodeEnv(member, join(path, "env"), environment.Env);
    });
  };
}

Status decodeBindings(const Value& v, WizardBindings& bindings) {
  return json::DecodeObject(
      v, {"preferredPort", "native", "docker"}, true, [&](int index, const Value& member) -> Status {
        switch (index) {
          case 0:
            return json::DecodeString(member, "wizard.bindings.preferredPort",
                                      bindings.PreferredPort);
          case 1:
            return decodeSection(member, "wizard.bindings.native", bindings.Native,
                                 environmentDecoder("wizard.bindings.native"));
          default:
            return decodeSection(member, "wizard.bindings.docker", bindings.Docker,
                                 environmentDecoder("wizard.bindings.docker"));
        }
      });
}

Status decodeWizard(const Value& v, WizardSpec& wizard) {
  return json::DecodeObject(
      v, {"install", "config", "bindings"}, true, [&](int index, const Value& member) -> Status {
        switch (index) {
          case 0: return json::DecodeString(member, "wizard.install", wizard.Install);
          case 1: return json::DecodeString(member, "wizard.config", wizard.Config);
          default:
            return decodeSection(member, "wizard.bindings", wizard.Bindings, decodeBindings);
        }
      });
}

Status decodeStore(const Value& v, StoreSpec& store) {
  return json::DecodeObject(
      v, {"category", "author", "developer", "introduction", "summary"}, true,
      [&](int index, const Value& member) -> Status {
        switch (index) {
          case 0: return json::DecodeString(member, "store.category", store.Category);
          case 1: return json::DecodeString(member, "store.author", store.Author);
          case 2: return json::DecodeString(member, "store.developer", store.Developer);
          case 3: return json::DecodeString(member, "store.introduction", store.Introduction);
          default: return json::DecodeString(member, "store.summary", store.Summary);
        }
      });
}

Status decodeManifest(const Value& v, Manifest& m) {
  if (v.isNull()) return {};
  if (v.kind != json::Kind::Object) {
    return Fail("cannot decode " + std::string(v.kindName()) + " into the manifest object");
  }
  return json::DecodeObject(
      v,
      {"schema", "id", "version", "name", "description", "architectures", "icon", "runtime", "web",
       "native", "docker", "wizard", "store"},
      true, [&](int index, const Value& member) -> Status {
        switch (index) {
          case 0: return json::DecodeInt64(member, "schema", m.Schema);
          case 1: return json::DecodeString(member, "id", m.ID);
          case 2: return json::DecodeString(member, "version", m.Version);
          case 3: return json::DecodeString(member, "name", m.Name);
          case 4: return json::DecodeString(member, "description", m.Description);
          case 5: return decodeList(member, "architectures", m.Architectures);
          case 6: return json::DecodeString(member, "icon", m.Icon);
          case 7: return json::DecodeString(member, "runtime", m.Runtime);
          case 8: return decodeWeb(member, m.Web);
          case 9: return decodeSection(member, "native", m.Native, decodeNative);
          case 10: return decodeSection(member, "docker", m.Docker, decodeDocker);
          case 11: return decodeSection(member, "wizard", m.Wizard, decodeWizard);
          default: return decodeSection(member, "store", m.Store, decodeStore);
        }
      });
}

}  // namespace

Result<Manifest> ParseManifest(std::string_view data) {
  size_t end = 0;
  Result<Value> value = json::ParseFirst(data, &end);
  if (!value) return FailWrap("decode manifest", value.error());
  Manifest m;
  Status status = decodeManifest(*value, m);
  if (!status) return FailWrap("decode manifest", status.error());

  json::TrailingCheck trailing = json::CheckTrailing(data, end);
  switch (trailing.kind) {
    case json::Trailing::None:
      break;
    case json::Trailing::SecondValue:
      return Fail("manifest contains more than one JSON value");
    case json::Trailing::Garbage:
      return FailWrap("decode manifest trailing data",
                      trailing.error.value_or(Error("invalid character after the value")));
  }

  normalize(m);
  status = Validate(m);
  if (!status) return std::unexpected(status.error());
  return m;
}

Result<Manifest> LoadManifest(const std::string& path) {
  Result<std::string> data = ReadFile(path);
  if (!data) return std::unexpected(data.error());
  return ParseManifest(*data);
}

}  // namespace zpa
