// Whole-package verification: one streamed pass over the archive that hashes
// every entry, then the checks of the checksum list, the manifest and the
// wizard forms. Only the manifest, checksums.json and wizard forms are held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/hash_worker.h"
#include "base/stream.h"
#include "manifest/manifest.h"
#include "wizard/bindings.h"
#include "wizard/form.h"

namespace zpa {

// Package path to the bytes of a file read from the package.
using PackageContents = std::map<std::string, std::string>;
// Package path to the largest content accepted for it, in bytes.
using WantedFiles = std::map<std::string, int64_t>;

// A file the caller of VerifyFile asked for, as the package holds it.
struct WantedFile {
  int64_t Size = 0;
  std::optional<std::string> Data;  // absent when Size is above the file's limit
};

// What VerifyFile does besides verifying, in the same pass over the file.
struct VerifyOptions {
  // Names, once the manifest is known, files whose content the caller wants.
  std::function<WantedFiles(const Manifest&)> want;
  // Before the manifest is known: whether a file of this name and size may
  // be among those `want` will name. Such files are kept on the chance,
  // within a budget; a wanted file that was not is read by a second pass.
  std::function<bool(std::string_view name, int64_t size)> mayWant;
  // Digests the package file itself (FileSHA256, FileSize), read to its end.
  bool digest = false;
  // Told the bytes of the package file read so far, and its size.
  Progress progress;
};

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

  Manifest AppManifest;
  std::string FileSHA256;  // with VerifyOptions::digest
  int64_t FileSize = 0;
  // The files VerifyOptions::want named that the package holds.
  std::map<std::string, WantedFile> Files;
};

// Verifies the package file at `path` entry by entry.
Result<VerifiedPackage> VerifyFile(const std::string& path);
// The same over a package file already open, read from its current position.
Result<VerifiedPackage> VerifyFile(const std::string& path, File& file,
                                   const VerifyOptions& options);

// Package path to the size declared in its header.
using PackageSizes = std::map<std::string, int64_t>;

// What one pass over the archive yields.
struct PackageEntries {
  std::string manifest;   // content of manifest.json, empty when absent
  std::string checksums;  // content of checksums.json, empty when absent
  // Hex SHA-256 of every regular file except manifest.json and checksums.json.
  std::map<std::string, std::string> digests;
  PackageSizes sizes;  // every regular file
  int64_t entryCount = 0;  // regular files
  PackageContents kept;  // see ScanKeep
};

Result<PackageEntries> scanPackageEntries(const std::string& path);

// Which files' content a scan keeps besides the two metadata files.
struct ScanKeep {
  // Called with the bytes of manifest.json; names the files to keep, each
  // with its limit (larger ones are only hashed).
  std::function<WantedFiles(std::string_view manifest)> want;
  // Until manifest.json is seen, files it accepts are kept on the chance
  // that they are wanted, within a fixed budget.
  std::function<bool(std::string_view name, int64_t size)> guess;
  // Hashes the entries on a second thread while the next ones are inflated.
  HashWorker* hashing = nullptr;
};

class PackageArchive;
Result<PackageEntries> scanPackageEntries(PackageArchive& archive, const ScanKeep& keep);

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
