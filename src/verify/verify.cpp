// VerifyFile: the whole-package check, from the archive scan to the summary.
#include "verify/verify.h"

#include "base/json.h"
#include "base/sha256.h"
#include "manifest/parse.h"
#include "manifest/paths.h"
#include "package/format.h"
#include "verify/archive.h"

namespace zpa {

namespace {

bool isDigestText(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The checksum list must name exactly the package's files (checksums.json
// aside), each with the digest of its content.
Status checkChecksums(std::string_view data, const std::map<std::string, std::string>& digests) {
  size_t end = 0;
  auto list = DecodeChecksumsFile(data, &end);
  if (!list) return FailWrap("decode checksums.json", list.error());
  if (json::CheckTrailing(data.substr(end)).kind != json::Trailing::None) {
    return Fail("checksums.json contains trailing data");
  }
  if (list->Algorithm != checksumsAlgorithm) return Fail("checksums.json must use sha256");
  if (list->Files.size() != digests.size()) {
    return Fail("checksum file list does not match package contents");
  }
  for (const auto& [name, digest] : list->Files) {
    if (name == checksumsFileName) return Fail("checksums.json cannot checksum itself");
    auto clean = CleanPackagePath(name);
    if (!clean) return Fail(clean.error());
    if (!isDigestText(digest)) return Fail("invalid checksum for " + displayName(name));
    auto actual = digests.find(name);
    if (actual == digests.end() || actual->second != digest) {
      return Fail("checksum mismatch for " + displayName(name));
    }
  }
  return {};
}

Result<std::optional<WizardForm>> parseForm(const std::string& path,
                                            const PackageContents& payloads) {
  if (path.empty()) return std::optional<WizardForm>();
  auto payload = payloads.find(path);
  if (payload == payloads.end()) return Fail("wizard file is missing: " + path);
  auto form = ParseWizardForm(payload->second);
  if (!form) return FailWrap("parse wizard file " + path, form.error());
  return std::optional<WizardForm>(std::move(*form));
}

}  // namespace

Result<VerifiedPackage> VerifyFile(const std::string& path) {
  auto scan = scanPackageEntries(path);
  if (!scan) return Fail(scan.error());
  if (scan->manifest.empty()) return Fail("manifest.json is missing");
  if (scan->checksums.empty()) return Fail("checksums.json is missing");

  auto manifest = ParseManifest(scan->manifest);
  if (!manifest) return Fail(manifest.error());
  const Manifest& m = *manifest;
  auto payloads = readWizardPayloads(path, scan->sizes, m);
  if (!payloads) return Fail(payloads.error());
  if (auto wizard = ValidateWizardManifest(m, packageWizardFile(scan->sizes, *payloads)); !wizard) {
    return Fail(wizard.error());
  }

  scan->digests[std::string(manifestFileName)] = HexDigest(Sha256Of(scan->manifest));
  if (auto checked = checkChecksums(scan->checksums, scan->digests); !checked) {
    return Fail(checked.error());
  }

  VerifiedPackage pkg;
  pkg.Path = path;
  pkg.ID = m.ID;
  pkg.Version = m.Version;
  pkg.Name = m.Name;
  pkg.Runtime = m.Runtime;
  pkg.Listen = m.Web.Listen;
  pkg.OpenMode = m.Web.OpenMode;
  pkg.Architectures = m.Architectures;
  pkg.FileCount = scan->entryCount;
  if (!m.Wizard) return pkg;

  pkg.HasWizard = true;
  pkg.HasConfigWizard = !m.Wizard->Config.empty();
  auto install = parseForm(m.Wizard->Install, *payloads);
  if (!install) return Fail(install.error());
  auto config = parseForm(m.Wizard->Config, *payloads);
  if (!config) return Fail(config.error());
  pkg.InstallWizard = std::move(*install);
  pkg.ConfigWizard = std::move(*config);
  pkg.WizardPortField = wizardPortField(m);
  pkg.WizardBindingTargets = wizardBindingTargets(m);
  return pkg;
}

}  // namespace zpa
