/*
 * Reads a Docker Compose file into a YAML document and checks it in two separate passes over the
 * same parsed document. validateDockerCompose walks the top-level services mapping and rejects
 * builds, privileged mode, host network_mode, pid or ipc, and Docker socket volume mounts,
 * returning the first failure in file order. validateComposeWizardInterpolation scans every
 * scalar, keys included, for ${field.<name>} references and reports all of them in one message.
 * The helpers return null or empty text instead of failing, so a missing or wrongly typed key
 * reads as absent.
 */
#include "package/compose.h"

#include <set>

#include "core/text.h"
#include "io/files.h"
#include "manifest/fields.h"

namespace zpa {

// Scans members in order, so with a repeated key the first pair wins; an alias value comes back as
// the Alias node itself, unresolved.
const yaml::Node* mappingValue(const yaml::Node* node, std::string_view key) {
  if (node == nullptr || node->kind != yaml::Kind::Mapping) return nullptr;
  for (const auto& [k, v] : node->members) {
    if (k.value == key) return &v;
  }
  return nullptr;
}

std::string scalarValue(const yaml::Node* node) {
  // Trimming lets " host " match host in the namespace checks; an alias, sequence or mapping reads
  // as "" and so never matches anything.
  if (node == nullptr || node->kind != yaml::Kind::Scalar) return "";
  return std::string(TrimSpace(node->value));
}

bool scalarBoolean(const yaml::Node* node) {
  const std::string v = scalarValue(node);
  // The list is exact and case-sensitive, so yes, on or y are not true; quoting makes no
  // difference because only the trimmed scalar text is compared, so ' true ' counts.
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

// Visits in pre-order with each key before its value; aliases are skipped, not followed, so an
// anchored scalar is visited once at its anchor.
void walkYamlScalars(const yaml::Node* node, const std::function<void(const std::string&)>& visit) {
  if (node == nullptr) return;
  switch (node->kind) {
    case yaml::Kind::Scalar: visit(node->value); return;
    case yaml::Kind::Sequence:
      for (const auto& item : node->items) walkYamlScalars(&item, visit);
      return;
    case yaml::Kind::Mapping:
      for (const auto& [k, v] : node->members) {
        walkYamlScalars(&k, visit);
        walkYamlScalars(&v, visit);
      }
      return;
    case yaml::Kind::Alias: return;
  }
}

std::vector<std::string> wizardFieldNamesInText(std::string_view text) {
  static constexpr std::string_view open = "${field.";
  std::vector<std::string> names;
  size_t pos = 0;
  while (true) {
    size_t start = text.find(open, pos);
    if (start == std::string_view::npos) break;
    start += open.size();
    // Example "${field.${field.b}}": the first '}' ends the name "${field.b", which IsFieldName
    // rejects, and the scan resumes after it, past the inner reference, returning nothing.
    size_t close = text.find('}', start);
    // An unclosed reference ends the scan, so "${field.open" yields nothing.
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(start, close - start);
    // Rejected names such as 9x or an empty name are dropped without stopping the scan.
    if (IsFieldName(name)) names.emplace_back(name);
    pos = close + 1;
  }
  return names;
}

Result<yaml::Document> ReadDockerCompose(Env& env, const std::string& path) {
  Result<std::string> data = ReadFile(env, path);
  if (!data) return FailWrap("read Docker Compose file", data.error());
  Result<yaml::Document> doc = yaml::Parse(*data);
  if (!doc) return FailWrap("decode Docker Compose file", doc.error());
  return doc;
}

namespace {

// The first failing check is returned, so a service with both build and privileged reports build;
// a null value or an alias such as app: *base is not a Mapping and fails here.
Status validateComposeService(const std::string& name, const yaml::Node& service) {
  if (service.kind != yaml::Kind::Mapping) {
    return Fail("Docker Compose service " + name + " must be a mapping");
  }
  if (mappingValue(&service, "build") != nullptr) {
    return Fail("Docker Compose service " + name + " uses build; v0.1 only supports images");
  }
  // Merge keys (<<) are not expanded, so privileged reached only through a merge is not seen.
  if (scalarBoolean(mappingValue(&service, "privileged"))) {
    return Fail("Docker Compose service " + name + " requests privileged mode");
  }
  for (std::string_view key : {"network_mode", "pid", "ipc"}) {
    // Comparison is after trimming but case-sensitive: HOST and service:db pass.
    if (scalarValue(mappingValue(&service, key)) == "host") {
      return Fail("Docker Compose service " + name + " uses host " + std::string(key));
    }
  }
  return validateComposeVolumes(name, mappingValue(&service, "volumes"));
}

}  // namespace

Status validateDockerCompose(const yaml::Document& doc) {
  const yaml::Node& root = doc.root;
  // doc.empty covers an empty or comment-only file before the root's kind is looked at.
  if (doc.empty || root.kind != yaml::Kind::Mapping) {
    return Fail("Docker Compose file must contain a mapping");
  }
  const yaml::Node* services = mappingValue(&root, "services");
  // A missing key, a sequence of names and an empty mapping all give this one message.
  if (services == nullptr || services->kind != yaml::Kind::Mapping || services->members.empty()) {
    return Fail("Docker Compose file must define at least one service");
  }
  for (const auto& [key, service] : services->members) {
    Status s = validateComposeService(key.value, service);
    if (!s) return s;
  }
  return {};
}

Status validateComposeVolumes(std::string_view service, const yaml::Node* volumes) {
  if (volumes == nullptr) return {};
  if (volumes->kind != yaml::Kind::Sequence) {
    return Fail("Docker Compose service " + std::string(service) + " volumes must be a list");
  }
  for (const auto& element : volumes->items) {
    std::string source;
    // Any other element kind, such as a nested sequence, leaves source empty and passes.
    if (element.kind == yaml::Kind::Scalar) {
      source = element.value;
    } else if (element.kind == yaml::Kind::Mapping) {
      source = scalarValue(mappingValue(&element, "source"));
    }
    // The host side is the text before the first colon, trimmed: " /run/docker.sock :/sock:ro"
    // gives /run/docker.sock, while data:/data gives data and passes.
    std::string_view host = TrimSpace(std::string_view(source).substr(0, source.find(':')));
    if (host == "/var/run/docker.sock" || host == "/run/docker.sock") {
      return Fail("Docker Compose service " + std::string(service) + " mounts the Docker Socket");
    }
  }
  return {};
}

Status validateComposeWizardInterpolation(const yaml::Document& doc) {
  if (doc.empty) return {};
  // The set removes repeats and orders names by byte, so each name appears once, in a stable
  // order, wherever it occurs.
  std::set<std::string> names;
  walkYamlScalars(&doc.root, [&](const std::string& value) {
    for (auto& name : wizardFieldNamesInText(value)) names.insert(std::move(name));
  });
  if (names.empty()) return {};
  std::string joined;
  for (const auto& name : names) {
    // With the message's own prefix and suffix, names host and port read as ${field.host},
    // ${field.port}.
    if (!joined.empty()) joined += "}, ${field.";
    joined += name;
  }
  return Fail("Docker Compose file refers to wizard fields with ${field." + joined +
              "}; Compose only interpolates environment variable names, so use the "
              "environment variable name instead (for example ${APP_HOST})");
}

}  // namespace zpa
