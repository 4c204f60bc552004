// Checks of a container app's Docker Compose file: at least one service, no
// builds, privileged mode, host namespaces or Docker socket mounts, and no
// wizard field references (Compose interpolates environment names only).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/yaml.h"
#include "core/error.h"
#include "io/env.h"

namespace zpa {

// Reads and decodes the file once for both checks below: "read Docker Compose
// file: %w" or "decode Docker Compose file: %w".
Result<yaml::Document> ReadDockerCompose(Env& env, const std::string& path);
// The structural and service checks.
Status validateDockerCompose(const yaml::Document& doc);
// `volumes` may be null (no volumes key).
Status validateComposeVolumes(std::string_view service, const yaml::Node* volumes);
// The wizard field reference check.
Status validateComposeWizardInterpolation(const yaml::Document& doc);

// The value node of the first pair whose key text equals `key`, or null
// when `node` is null, not a mapping, or has no such key.
const yaml::Node* mappingValue(const yaml::Node* node, std::string_view key);
// A scalar's trimmed text; empty for any other node or null.
std::string scalarValue(const yaml::Node* node);
// True for the texts 1, t, T, TRUE, true, True.
bool scalarBoolean(const yaml::Node* node);
// Calls `visit` with every scalar at or below `node`, keys included.
void walkYamlScalars(const yaml::Node* node, const std::function<void(const std::string&)>& visit);
// The field names of every ${field.<name>} in the text, repeats kept.
std::vector<std::string> wizardFieldNamesInText(std::string_view text);

}  // namespace zpa
