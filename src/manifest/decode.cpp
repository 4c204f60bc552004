// Decoding of manifest JSON into the records: unknown keys are errors at every
// level, keys match exactly or else without regard to case, a later duplicate
// key decodes over the earlier one, and null leaves a field empty.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/json.h"
#include "io/files.h"
#include "manifest/parse.h"

namespace zpa {
namespace {

using json::Value;

std::string join(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return std::string(path) + "." + std::string(key);
}

// One row of a record's table: the JSON key with the decoder of the member it
// fills. `label` is the key's path ("web.listen"), as messages name it.
template <typename T>
struct Field {
  std::string_view key;
  Status (*decode)(const Value& v, const std::string& label, T& record);
};

template <typename T>
Status decodeRecord(const Value& v, const std::string& path, T& out);

// Decodes an object into the section, creating it when it is absent; a null
// makes the section absent.
template <typename T>
Status decodeSection(const Value& v, const std::string& label, std::optional<T>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (v.kind != json::Kind::Object) return Fail(json::TypeError(v, "object", label));
  if (!out) out.emplace();
  return decodeRecord(v, label, *out);
}

// A table of variable names to texts; entries merge into what is there.
Status decodeEnv(const Value& v, const std::string& label,
                 std::map<std::string, std::string>& env) {
  if (v.IsNull()) {
    env.clear();
    return {};
  }
  if (v.kind != json::Kind::Object) return Fail(json::TypeError(v, "object", label));
  for (const auto& [key, member] : v.members) {
    std::string text;
    if (Status s = json::DecodeString(member, join(label, key), text); !s) return s;
    env[key] = std::move(text);
  }
  return {};
}

template <typename>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
  using Record = C;
  using Type = M;
};

// The decoder of one member, chosen by its type.
template <auto M>
Status member(const Value& v, const std::string& label,
              typename MemberOf<decltype(M)>::Record& record) {
  using T = typename MemberOf<decltype(M)>::Type;
  T& out = record.*M;
  if constexpr (std::is_same_v<T, std::string>) {
    return json::DecodeString(v, label, out);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return json::DecodeInt64(v, label, out);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    out.clear();
    return json::DecodeStringList(v, label, out);
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return decodeEnv(v, label, out);
  } else if constexpr (std::is_same_v<T, WebSpec>) {
    // web is always there: null leaves it as it is.
    if (v.IsNull()) return {};
    if (v.kind != json::Kind::Object) return Fail(json::TypeError(v, "object", label));
    return decodeRecord(v, label, out);
  } else {
    return decodeSection(v, label, out);
  }
}

// Table<T>::kFields lists the fields of record T in record order.
template <typename T>
struct Table;

template <>
struct Table<WebSpec> {
  static constexpr Field<WebSpec> kFields[] = {
      {"listen", member<&WebSpec::Listen>},     {"preferredPort", member<&WebSpec::PreferredPort>},
      {"openPath", member<&WebSpec::OpenPath>}, {"healthPath", member<&WebSpec::HealthPath>},
      {"openMode", member<&WebSpec::OpenMode>},
  };
};

template <>
struct Table<NativeSpec> {
  static constexpr Field<NativeSpec> kFields[] = {
      {"executable", member<&NativeSpec::Executable>},
      {"args", member<&NativeSpec::Args>},
      {"workingDir", member<&NativeSpec::WorkingDir>},
  };
};

template <>
struct Table<DockerSpec> {
  static constexpr Field<DockerSpec> kFields[] = {
      {"compose", member<&DockerSpec::Compose>},
  };
};

template <>
struct Table<WizardEnvironmentSpec> {
  static constexpr Field<WizardEnvironmentSpec> kFields[] = {
      {"env", member<&WizardEnvironmentSpec::Env>},
  };
};

template <>
struct Table<WizardBindings> {
  static constexpr Field<WizardBindings> kFields[] = {
      {"preferredPort", member<&WizardBindings::PreferredPort>},
      {"native", member<&WizardBindings::Native>},
      {"docker", member<&WizardBindings::Docker>},
  };
};

template <>
struct Table<WizardSpec> {
  static constexpr Field<WizardSpec> kFields[] = {
      {"install", member<&WizardSpec::Install>},
      {"config", member<&WizardSpec::Config>},
      {"bindings", member<&WizardSpec::Bindings>},
  };
};

template <>
struct Table<StoreSpec> {
  static constexpr Field<StoreSpec> kFields[] = {
      {"category", member<&StoreSpec::Category>},
      {"author", member<&StoreSpec::Author>},
      {"developer", member<&StoreSpec::Developer>},
      {"introduction", member<&StoreSpec::Introduction>},
      {"summary", member<&StoreSpec::Summary>},
  };
};

template <>
struct Table<Manifest> {
  static constexpr Field<Manifest> kFields[] = {
      {"schema", member<&Manifest::Schema>},
      {"id", member<&Manifest::ID>},
      {"version", member<&Manifest::Version>},
      {"name", member<&Manifest::Name>},
      {"description", member<&Manifest::Description>},
      {"architectures", member<&Manifest::Architectures>},
      {"icon", member<&Manifest::Icon>},
      {"runtime", member<&Manifest::Runtime>},
      {"web", member<&Manifest::Web>},
      {"native", member<&Manifest::Native>},
      {"docker", member<&Manifest::Docker>},
      {"wizard", member<&Manifest::Wizard>},
      {"store", member<&Manifest::Store>},
  };
};

// Walks the object's members in order; a key that names no field of the
// record is an error, and a later duplicate decodes over the earlier.
template <typename T>
Status decodeRecord(const Value& v, const std::string& path, T& out) {
  if (v.kind != json::Kind::Object && v.kind != json::Kind::Null) {
    return Fail("cannot decode " + std::string(v.KindName()) + " into object");
  }
  for (const auto& [key, value] : v.members) {
    const int index = json::MatchKey(key, Table<T>::kFields);
    if (index < 0) return Fail("unknown field " + Quote(key));
    const Field<T>& field = Table<T>::kFields[index];
    if (Status s = field.decode(value, join(path, field.key), out); !s) return s;
  }
  return {};
}

Status decodeManifest(const Value& v, Manifest& m) {
  if (v.IsNull()) return {};
  if (v.kind != json::Kind::Object) {
    return Fail("cannot decode " + std::string(v.KindName()) + " into the manifest object");
  }
  return decodeRecord(v, "", m);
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
    case json::Trailing::None: break;
    case json::Trailing::SecondValue: return Fail("manifest contains more than one JSON value");
    case json::Trailing::Garbage:
      return FailWrap("decode manifest trailing data",
                      trailing.error.value_or(Error("invalid character after the value")));
  }

  normalize(m);
  status = Validate(m);
  if (!status) return Fail(status.error());
  return m;
}

Result<Manifest> LoadManifest(Env& env, const std::string& path) {
  Result<std::string> data = ReadFile(env, path);
  if (!data) return Fail(data.error());
  return ParseManifest(*data);
}

}  // namespace zpa
