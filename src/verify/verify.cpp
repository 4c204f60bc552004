// VerifyFile: the whole-package check, from the archive scan to the summary.
#include "verify/verify.h"

#include <algorithm>
#include <optional>
#include <set>

#include "codec/json.h"
#include "codec/sha256.h"
#include "manifest/parse.h"
#include "manifest/paths.h"
#include "package/format.h"
#include "verify/archive.h"
#include "verify/entries.h"
#include "verify/package_scan.h"

namespace zpa {

namespace {

// The checksum list must name exactly the package's files (checksums.json
// aside), each with the digest of its content.
Status checkChecksums(std::string_view data, const PackageFiles& files) {
  size_t end = 0;
  auto list = ReadChecksumList(data, &end);
  if (!list) return FailWrap("decode checksums.json", list.error());
  if (json::CheckTrailing(data.substr(end)).kind != json::Trailing::None) {
    return Fail("checksums.json contains trailing data");
  }
  if (list->Algorithm != kChecksumsAlgorithm) return Fail("checksums.json must use sha256");
  const auto hashed = std::count_if(
      files.begin(), files.end(), [](const auto& file) { return file.second.SHA256.has_value(); });
  if (list->Size() != static_cast<size_t>(hashed)) {
    return Fail("checksum file list does not match package contents");
  }
  for (size_t i = 0; i < list->Size(); ++i) {
    auto [name, digest] = (*list)[i];
    if (name == kChecksumsFileName) return Fail("checksums.json cannot checksum itself");
    if (Status clean = CheckPackagePath(name); !clean) return Fail(clean.error());
    if (!IsDigestText(digest)) return Fail("invalid checksum for " + DisplayName(name));
    auto actual = files.find(name);
    if (actual == files.end() || !actual->second.SHA256 ||
        !IsTextOf(digest, *actual->second.SHA256)) {
      return Fail("checksum mismatch for " + DisplayName(name));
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

std::vector<std::string> wizardForms(const Manifest& m) {
  std::vector<std::string> forms;
  if (!m.Wizard) return forms;
  for (const std::string* form : {&m.Wizard->Install, &m.Wizard->Config}) {
    if (!form->empty()) forms.push_back(*form);
  }
  return forms;
}

// Reads the wizard forms the manifest names by a second pass of `scan`,
// checked against the first pass `first`.
Result<PackageContents> rereadWizardForms(PackageScan& scan, const PackageEntries& first,
                                          const Manifest& m) {
  const std::vector<std::string> forms = wizardForms(m);
  const std::set<std::string> wanted(forms.begin(), forms.end());
  for (const std::string& form : wanted) {
    auto file = first.Files.find(form);
    if (file != first.Files.end() && file->second.Size > maxWizardFileSize) {
      return Fail(WizardFileTooLarge(form));
    }
  }
  return scan.Reread(wanted, maxWizardFileSize, first);
}

// The files the scan keeps: the wizard forms and what the caller wants.
ScanKeep keepFor(const VerifyOptions& options) {
  ScanKeep keep;
  // Wizard forms are not guessed at: they usually come after manifest.json.
  keep.guess = options.mayWant;
  keep.want = [&options](std::string_view manifestBytes) {
    WantedFiles wanted;
    auto m = ParseManifest(manifestBytes);
    if (!m) return wanted;
    for (const std::string& form : wizardForms(*m)) wanted[form] = maxWizardFileSize;
    if (options.want) {
      for (const auto& [name, limit] : options.want(*m)) {
        auto [it, added] = wanted.emplace(name, limit);
        if (!added) it->second = std::max(it->second, limit);
      }
    }
    return wanted;
  };
  return keep;
}

// The wizard forms from what the scan kept. A form it did not keep (one
// stored before manifest.json beyond the guesses, or one too large) is read
// by a second pass, which also reports a form that is too large.
Result<PackageContents> wizardPayloads(PackageScan& scan, const PackageEntries& entries,
                                       const Manifest& m) {
  PackageContents payloads;
  for (const std::string& form : wizardForms(m)) {
    auto file = entries.Files.find(form);
    if (file == entries.Files.end()) continue;
    auto kept = entries.Kept.find(form);
    if (file->second.Size > maxWizardFileSize || kept == entries.Kept.end()) {
      return rereadWizardForms(scan, entries, m);
    }
    payloads[form] = kept->second;
  }
  return payloads;
}

// The files the caller wants, from what the scan kept or, for the few it
// could not keep, from a second pass.
Result<std::map<std::string, WantedFile>> wantedFiles(PackageScan& scan,
                                                      const PackageEntries& entries,
                                                      const Manifest& m,
                                                      const VerifyOptions& options) {
  std::map<std::string, WantedFile> files;
  if (!options.want) return files;
  std::set<std::string> missing;
  int64_t limit = 0;
  for (const auto& [name, most] : options.want(m)) {
    auto found = entries.Files.find(name);
    if (found == entries.Files.end()) continue;
    WantedFile& file = files[name];
    file.Size = found->second.Size;
    if (file.Size > most) continue;
    auto kept = entries.Kept.find(name);
    if (kept == entries.Kept.end()) {
      missing.insert(name);
      limit = std::max(limit, most);
    } else {
      file.Data = kept->second;
    }
  }
  auto read = scan.Reread(missing, limit, entries);
  if (!read) return Fail(read.error());
  for (auto& [name, data] : *read) files[name].Data = std::move(data);
  return files;
}

// The manifest, once both metadata files are known to be there.
Result<Manifest> manifestOf(const PackageEntries& entries) {
  if (entries.Manifest.empty()) return Fail("manifest.json is missing");
  if (entries.Checksums.empty()) return Fail("checksums.json is missing");
  return ParseManifest(entries.Manifest);
}

// The checksum list against the digests of the scan and of the manifest.
Status checkDigests(PackageEntries& entries) {
  auto manifest = entries.Files.find(kManifestFileName);
  if (manifest == entries.Files.end()) return Fail("manifest.json is missing");
  manifest->second.SHA256 = Sha256Of(entries.Manifest);
  return checkChecksums(entries.Checksums, entries.Files);
}

VerifiedPackage summarise(const std::string& path, const Manifest& m,
                          const PackageEntries& entries) {
  VerifiedPackage pkg;
  pkg.Path = path;
  pkg.ID = m.ID;
  pkg.Version = m.Version;
  pkg.Name = m.Name;
  pkg.Runtime = m.Runtime;
  pkg.Listen = m.Web.Listen;
  pkg.OpenMode = m.Web.OpenMode;
  pkg.Architectures = m.Architectures;
  pkg.FileCount = entries.EntryCount;
  pkg.AppManifest = m;
  return pkg;
}

// The parsed wizard forms and what the bindings feed.
Status addWizard(VerifiedPackage& pkg, const Manifest& m, const PackageContents& payloads) {
  if (!m.Wizard) return {};
  pkg.HasWizard = true;
  pkg.HasConfigWizard = !m.Wizard->Config.empty();
  auto install = parseForm(m.Wizard->Install, payloads);
  if (!install) return Fail(install.error());
  auto config = parseForm(m.Wizard->Config, payloads);
  if (!config) return Fail(config.error());
  pkg.InstallWizard = std::move(*install);
  pkg.ConfigWizard = std::move(*config);
  pkg.WizardPortField = wizardPortField(m);
  pkg.WizardBindingTargets = wizardBindingTargets(m);
  return {};
}

}  // namespace

Result<VerifiedPackage> VerifyFile(Env& env, const std::string& path) {
  auto file = OpenPackageFile(env, path);
  if (!file) return Fail(file.error());
  return VerifyFile(path, *file, VerifyOptions{});
}

Result<VerifiedPackage> VerifyFile(const std::string& path, File& file,
                                   const VerifyOptions& options) {
  PackageScan scan(path, file, {options.digest, options.copy, options.progress});
  auto entries = scan.Entries(keepFor(options));
  if (!entries) return Fail(entries.error());
  auto manifest = manifestOf(*entries);
  if (!manifest) return Fail(manifest.error());
  const Manifest& m = *manifest;
  auto payloads = wizardPayloads(scan, *entries, m);
  if (!payloads) return Fail(payloads.error());
  if (auto wizard = ValidateWizardManifest(m, packageWizardFile(entries->Files, *payloads));
      !wizard) {
    return Fail(wizard.error());
  }
  if (Status s = checkDigests(*entries); !s) return Fail(s.error());

  VerifiedPackage pkg = summarise(path, m, *entries);
  auto files = wantedFiles(scan, *entries, m, options);
  if (!files) return Fail(files.error());
  pkg.Files = std::move(*files);
  if (options.digest) {
    pkg.FileSHA256 = scan.FileSHA256();
    pkg.FileSize = scan.FileSize();
  }
  if (Status s = addWizard(pkg, m, *payloads); !s) return Fail(s.error());
  return pkg;
}

}  // namespace zpa
