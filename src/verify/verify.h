// Whole-package verification: one streamed pass over the archive that hashes
// every entry, then the checks of the checksum list, the manifest and the
// wizard forms. Only the manifest, checksums.json and wizard forms are held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "manifest/manifest.h"
#include "wizard/bindings.h"
#include "wizard/form.h"

namespace zpa {

// What a successful verification learned about a package.
struct VerifiedPackage {
  std::string Path;  // exactly as passed to VerifyFile
  std::string ID;
  std::string Version;
  std::string Name;
  std::string Runtime;
  std::string Listen;
  std::string OpenMode;
  std::vector<std::string> Architectures;
  int64_t FileCount = 0;  // regular-file entries, checksums.json included
  bool HasWizard = false;
  bool HasConfigWizard = false;
  std::string WizardPortField;
  std::map<std::string, std::string> WizardBindingTargets;
  std::optional<WizardForm> InstallWizard;
  std::optional<WizardForm> ConfigWizard;
};

// Verifies the package file at `path` entry by entry.
Result<VerifiedPackage> VerifyFile(const std::string& path);

// Package path to the size declared in its header.
using PackageSizes = std::map<std::string, int64_t>;
// Package path to the bytes of a file read from the package.
using PackageContents = std::map<std::string, std::string>;

// What one pass over the archive yields.
struct PackageEntries {
  std::string manifest;   // content of manifest.json, empty when absent
  std::string checksums;  // content of checksums.json, empty when absent
  // Hex SHA-256 of every regular file except manifest.json and checksums.json.
  std::map<std::string, std::string> digests;
  PackageSizes sizes;  // every regular file
  int64_t entryCount = 0;  // regular files
};

Result<PackageEntries> scanPackageEntries(const std::string& path);

// Reads the wizard forms the manifest names (empty table without any).
Result<PackageContents> readWizardPayloads(const std::string& path, const PackageSizes& sizes,
                                           const Manifest& m);

// A wizard file loader over the tables above. It keeps references: both
// tables must outlive the loader.
WizardFileLoader packageWizardFile(const PackageSizes& sizes, const PackageContents& payloads);

// Reads `in` to its end, failing with "package metadata is too large" when it
// holds more than `limit` bytes. Never reads more than limit + 1 bytes.
Result<std::string> readLimited(Source& in, int64_t limit);

// Hex SHA-256 of everything `in` yields; more than maxPackageFileSize bytes
// fail with "package file is too large".
Result<std::string> hashReader(Source& in);

// The wizard field bound to the preferred port, or empty.
std::string wizardPortField(const Manifest& m);
// Wizard field name to a description of what its binding feeds.
std::map<std::string, std::string> wizardBindingTargets(const Manifest& m);

}  // namespace zpa
