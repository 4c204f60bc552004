/*
 * Checks a parsed manifest against its schema rules and returns the first broken rule as a failed
 * Status with a fixed message. Validate runs the stages in a set order: identity, runtime, web,
 * native, docker, wizard, store, then native-argument templates and field references in paths. It
 * stops at the first failure, so a manifest breaking several rules is reported for the earliest
 * one. IconExtension, HasIconExtension and ValidAppID are also callable on their own.
 */
#include <re2/re2.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "manifest/fields.h"
#include "manifest/parse.h"
#include "manifest/paths.h"

namespace zpa {

bool ValidVersion(std::string_view version) {
  // Three dot-separated numbers without leading zeros, then an optional pre-release after "-" and
  // an optional build after "+". FullMatch covers the whole text, so "1.0.0\n", "1.0" and "v1.0.0"
  // are refused. Pre-release parts are not split, so "1.0.0-rc..1" passes.
  static const RE2 pattern(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$)");
  return RE2::FullMatch(version, pattern);
}

namespace {

bool validArchitecture(std::string_view architecture) {
  // A lowercase letter or digit, then up to 31 more lowercase letters, digits, ".", "_", "/" or
  // "-", so 32 characters at most; "linux/riscv64" passes.
  static const RE2 pattern("^[a-z0-9][a-z0-9._/-]{0,31}$");
  return RE2::FullMatch(architecture, pattern);
}

bool allowedIconExtension(std::string_view extension) {
  for (std::string_view allowed : {".png", ".jpg", ".jpeg", ".webp", ".svg"}) {
    if (extension == allowed) return true;
  }
  return false;
}

// The checks run in this order, so an empty ID is reported before an empty name.
Status validateIdentity(const Manifest& m) {
  if (m.Schema != 1) return Fail("unsupported schema " + std::to_string(m.Schema));
  if (!ValidAppID(m.ID)) return Fail("id must match ^[a-z0-9][a-z0-9._-]{2,63}$");
  if (!ValidVersion(m.Version)) return Fail("version must be Semantic Versioning 2.0.0");
  if (m.Name.empty()) return Fail("name is required");
  // An invalid UTF-8 name gets the same message as an over-long one.
  if (!ValidUTF8(m.Name) || CharCount(m.Name) > 80) {
    return Fail("name must contain at most 80 valid Unicode characters");
  }
  // The description is not checked for valid UTF-8; only CharCount bounds it, and the tests show
  // 500 invalid bytes still pass while 501 fail.
  if (CharCount(m.Description) > 500) {
    return Fail("description must contain at most 500 characters");
  }
  for (const std::string& architecture : m.Architectures) {
    if (!validArchitecture(architecture))
      return Fail("invalid architecture " + Quote(architecture));
  }
  // An icon is optional; when set, it must be a package path whose extension, lowercased by
  // IconExtension, is one of the five allowed.
  if (!m.Icon.empty()) {
    Status status = validatePackageRelativePath("icon", m.Icon);
    if (!status) return status;
    if (!allowedIconExtension(IconExtension(m.Icon))) {
      return Fail("icon must use png, jpg, jpeg, webp, or svg");
    }
  }
  return {};
}

Status validateRuntime(const Manifest& m) {
  if (m.Runtime == "docker") {
    if (!m.Docker) return Fail("docker runtime requires docker settings");
    if (m.Native) return Fail("docker runtime cannot contain native settings");
  } else if (m.Runtime == "native") {
    if (!m.Native) return Fail("native runtime requires native settings");
    if (m.Docker) return Fail("native runtime cannot contain docker settings");
  } else {
    return Fail("runtime must be native or docker");
  }
  return {};
}

Status validateWeb(const WebSpec& web) {
  if (web.Listen == "port") {
    // Zero passes here, so port listening with no preferred port is valid.
    if (web.PreferredPort < 0 || web.PreferredPort > 65535) {
      return Fail("preferredPort must be between 1 and 65535");
    }
  } else if (web.Listen == "socket") {
    if (web.PreferredPort != 0) return Fail("preferredPort is only valid for port listening");
  } else {
    return Fail("web.listen must be socket or port");
  }
  Status status = validateHTTPPath("web.openPath", web.OpenPath);
  if (!status) return status;
  status = validateHTTPPath("web.healthPath", web.HealthPath);
  if (!status) return status;
  if (!web.OpenMode.empty() && web.OpenMode != "in-app" && web.OpenMode != "new-tab") {
    return Fail("web.openMode must be in-app or new-tab");
  }
  return {};
}

Status validateNative(const NativeSpec& native) {
  if (native.Executable.empty()) return Fail("native.executable is required");
  Status status = validatePackageRelativePath("native.executable", native.Executable);
  if (!status) return status;
  // Empty and "." both skip the path check, which would refuse "." as leaving the package.
  if (!native.WorkingDir.empty() && native.WorkingDir != ".") {
    status = validatePackageRelativePath("native.workingDir", native.WorkingDir);
    if (!status) return status;
  }
  // At most 256 arguments, each without NUL; template syntax inside them is checked later, in
  // Validate.
  if (native.Args.size() > 256) return Fail("native.args contains too many entries");
  for (const std::string& argument : native.Args) {
    if (argument.find('\0') != std::string::npos) return Fail("native.args cannot contain NUL");
  }
  return {};
}

Status validateDocker(const DockerSpec& docker) {
  if (docker.Compose.empty()) return Fail("docker.compose is required");
  return validatePackageRelativePath("docker.compose", docker.Compose);
}

// Either wizard file may be empty; validateWizard has already required that at least one is set.
Status validateWizardFile(std::string_view label, std::string_view path) {
  if (path.empty()) return {};
  Status status = validatePackageRelativePath(label, path);
  if (!status) return status;
  // The suffix test is case-sensitive, so "wizard/a.JSON" is refused.
  if (!HasSuffix(path, ".json")) return Fail(std::string(label) + " must be a .json file");
  return {};
}

// A port binding must be a field reference and needs port listening; environment bindings must
// match the runtime, and native and docker cannot both be set.
Status validateBindings(const Manifest& m, const WizardBindings& bindings) {
  if (!bindings.PreferredPort.empty()) {
    Status status = validateFieldReference("wizard.bindings.preferredPort", bindings.PreferredPort);
    if (!status) return status;
    if (m.Web.Listen != "port")
      return Fail("wizard preferredPort binding requires web.listen=port");
  }
  if (bindings.Native && bindings.Docker) {
    return Fail("wizard bindings cannot target both native and docker");
  }
  if (bindings.Native) {
    if (m.Runtime != "native") return Fail("native wizard bindings require runtime=native");
    Status status = validateWizardEnvironment("native", bindings.Native->Env);
    if (!status) return status;
  }
  if (bindings.Docker) {
    if (m.Runtime != "docker") return Fail("docker wizard bindings require runtime=docker");
    Status status = validateWizardEnvironment("docker", bindings.Docker->Env);
    if (!status) return status;
  }
  return {};
}

// One row of the store length table: the message label, a pointer to the StoreSpec member, and the
// limit in characters after trimming.
struct StoreLimit {
  std::string_view label;
  std::string StoreSpec::* field;
  size_t limit;
};

// Rows are checked in this order, so a too-long developer is reported before an invalid summary.
constexpr StoreLimit kStoreLimits[] = {
    {"store.category", &StoreSpec::Category, 160},
    {"store.author", &StoreSpec::Author, 160},
    {"store.developer", &StoreSpec::Developer, 160},
    {"store.introduction", &StoreSpec::Introduction, 16000},
    {"store.summary", &StoreSpec::Summary, 4000},
};

}  // namespace

bool HasIconExtension(std::string_view path) { return allowedIconExtension(IconExtension(path)); }

std::string IconExtension(std::string_view iconPath) {
  // Walks back from the end and stops at the first "/" or "\\". A dot found first starts the
  // extension, so "icon.tar.SVG" gives ".svg", while "a.b/icon" gives "" because its only dot lies
  // in a directory.
  for (size_t i = iconPath.size(); i > 0; --i) {
    char c = iconPath[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return ToLower(iconPath.substr(i - 1));
  }
  return "";
}

// The same pattern the ID message quotes: 3 to 64 characters, starting with a lowercase letter or
// digit.
bool ValidAppID(std::string_view id) {
  static const RE2 pattern("^[a-z0-9][a-z0-9._-]{2,63}$");
  return RE2::FullMatch(id, pattern);
}

Status validateWizard(const Manifest& m) {
  if (!m.Wizard) return {};
  const WizardSpec& wizard = *m.Wizard;
  if (wizard.Install.empty() && wizard.Config.empty()) {
    return Fail("wizard must declare install or config");
  }
  // Install must be non-empty for this test because two empty names were already refused above.
  if (!wizard.Install.empty() && wizard.Install == wizard.Config) {
    return Fail("wizard.install and wizard.config must differ");
  }
  Status status = validateWizardFile("wizard.install", wizard.Install);
  if (!status) return status;
  status = validateWizardFile("wizard.config", wizard.Config);
  if (!status) return status;
  if (wizard.Bindings) return validateBindings(m, *wizard.Bindings);
  return {};
}

Status validateStore(const Manifest& m) {
  if (!m.Store) return {};
  for (const StoreLimit& row : kStoreLimits) {
    // Values are trimmed before they are checked and counted, so surrounding spaces neither count
    // toward the limit nor stop a blank value from being skipped.
    std::string_view value = TrimSpace(m.Store.value().*row.field);
    if (value.empty()) continue;
    if (!ValidUTF8(value)) return Fail(std::string(row.label) + " must be valid UTF-8");
    if (CharCount(value) > row.limit) {
      return Fail(std::string(row.label) + " must contain at most " + std::to_string(row.limit) +
                  " characters");
    }
  }
  if (TrimSpace(m.Store->Introduction).empty() && TrimSpace(m.Description).empty()) {
    return Fail("store.introduction is required when description is empty");
  }
  return {};
}

Status Validate(const Manifest& m) {
  Status status = validateIdentity(m);
  if (!status) return status;
  status = validateRuntime(m);
  if (!status) return status;
  status = validateWeb(m.Web);
  if (!status) return status;
  if (m.Native) {
    status = validateNative(*m.Native);
    if (!status) return status;
  }
  if (m.Docker) {
    status = validateDocker(*m.Docker);
    if (!status) return status;
  }
  status = validateWizard(m);
  if (!status) return status;
  status = validateStore(m);
  if (!status) return status;
  // Argument templates are checked before the wizard-presence test below, so a bad or reserved
  // reference is reported even when no wizard exists.
  status = validateArgumentFieldReferences(m.Native);
  if (!status) return status;
  if (!m.Wizard && nativeArgumentsUseWizardFields(m.Native)) {
    return Fail("native.args field references require wizard.install or wizard.config");
  }
  // Every path field is passed for the field-reference check, empty ones included, with the label
  // its message will name.
  std::vector<std::pair<std::string, std::string>> paths = {
      {"icon", m.Icon},
      {"web.openPath", m.Web.OpenPath},
      {"web.healthPath", m.Web.HealthPath},
  };
  if (m.Native) {
    paths.emplace_back("native.executable", m.Native->Executable);
    paths.emplace_back("native.workingDir", m.Native->WorkingDir);
  }
  if (m.Docker) paths.emplace_back("docker.compose", m.Docker->Compose);
  return rejectFieldReferencesInPaths(paths);
}

}  // namespace zpa
