/*
 * Trims and lower-cases manifest fields in place, so that later checks and the encoding see one
 * spelling. CPU architecture names are mapped onto a small set of canonical names. Relative paths
 * get their backslashes turned into slashes, empty HTTP paths become "/", and architectures are
 * de-duplicated and sorted. normalize leaves Store and the wizard Bindings untouched.
 */
#include <algorithm>
#include <set>
#include <string>

#include "core/text.h"
#include "manifest/parse.h"

namespace zpa {
namespace {

std::string trimmed(std::string_view text) { return std::string(TrimSpace(text)); }

std::string trimmedLower(std::string_view text) { return ToLower(TrimSpace(text)); }

struct ArchitectureAlias {
  std::string_view name;
  std::string_view result;
};

// Names are matched exactly after trimming and lower-casing. A name not listed, such as
// "linux/arm/v8", comes back only trimmed and lower-cased.
constexpr ArchitectureAlias kArchitectureAliases[] = {
    {"386", "386"},
    {"i386", "386"},
    {"i686", "386"},
    {"linux/386", "386"},
    {"amd64", "amd64"},
    {"x86-64", "amd64"},
    {"x86_64", "amd64"},
    {"linux/amd64", "amd64"},
    {"arm64", "arm64"},
    {"aarch64", "arm64"},
    {"arm64v8", "arm64"},
    {"linux/arm64", "arm64"},
    {"linux/arm64/v8", "arm64"},
    {"arm", "arm"},
    {"armhf", "arm"},
    {"armv6", "arm"},
    {"armv7", "arm"},
    {"armv7l", "arm"},
    {"linux/arm", "arm"},
    {"linux/arm/v6", "arm"},
    {"linux/arm/v7", "arm"},
};

}  // namespace

std::string normalizeRelativePath(std::string_view path) {
  std::string out = trimmed(path);
  // Nothing else is cleaned, so " ./a//b/ " only loses its surrounding spaces.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string normalizeHTTPPath(std::string_view path) {
  std::string out = trimmed(path);
  if (out.empty()) return std::string(1, '/');
  return out;
}

std::string NormalizeArchitecture(std::string_view name) {
  std::string lower = trimmedLower(name);
  for (const ArchitectureAlias& alias : kArchitectureAliases) {
    if (alias.name == lower) return std::string(alias.result);
  }
  return lower;
}

// A set, not a search of the list so far: a manifest may list many.
std::vector<std::string> NormalizeArchitectures(const std::vector<std::string>& names) {
  std::set<std::string> unique;
  for (const std::string& name : names) {
    std::string normalized = NormalizeArchitecture(name);
    // Names that are empty after trimming are dropped. The set orders by bytes, so "cpu10" sorts
    // before "cpu2".
    if (!normalized.empty()) unique.insert(std::move(normalized));
  }
  std::vector<std::string> result;
  result.reserve(unique.size());
  for (auto node = unique.begin(); node != unique.end();) {
    // extract hands over each node in set order, so the strings are moved out rather than copied.
    result.push_back(std::move(unique.extract(node++).value()));
  }
  return result;
}

void normalize(Manifest& m) {
  m.ID = trimmed(m.ID);
  m.Version = trimmed(m.Version);
  m.Name = trimmed(m.Name);
  m.Description = trimmed(m.Description);
  m.Architectures = NormalizeArchitectures(m.Architectures);
  m.Icon = normalizeRelativePath(m.Icon);
  m.Runtime = trimmedLower(m.Runtime);
  m.Web.Listen = trimmedLower(m.Web.Listen);
  m.Web.OpenPath = normalizeHTTPPath(m.Web.OpenPath);
  m.Web.HealthPath = normalizeHTTPPath(m.Web.HealthPath);
  m.Web.OpenMode = trimmedLower(m.Web.OpenMode);
  if (m.Native) {
    m.Native->Executable = normalizeRelativePath(m.Native->Executable);
    m.Native->WorkingDir = normalizeRelativePath(m.Native->WorkingDir);
    // Each argument is trimmed in place. One that becomes empty is kept, so later positions do not
    // shift.
    for (std::string& argument : m.Native->Args) argument = trimmed(argument);
  }
  if (m.Docker) m.Docker->Compose = normalizeRelativePath(m.Docker->Compose);
  if (m.Wizard) {
    m.Wizard->Install = normalizeRelativePath(m.Wizard->Install);
    m.Wizard->Config = normalizeRelativePath(m.Wizard->Config);
  }
}

}  // namespace zpa
