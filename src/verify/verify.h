// Stage 4 of reading a package (archive -> entries -> package scan -> verify),
// the one other rooms use. Whole-package verification: one streamed pass over
// the archive that hashes every entry, then the checks of the checksum list,
// the manifest and the wizard forms. Only the manifest, checksums.json and
// wizard forms are held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/stream.h"
#include "io/files.h"
#include "manifest/manifest.h"
#include "verify/package_contents.h"
#include "wizard/form.h"

namespace zpa {

// What VerifyFile does besides verifying, in the same pass over the file.
// Every callback runs on the thread that called VerifyFile.
struct VerifyOptions {
  // Names, once the manifest is known, files whose content the caller wants.
  std::function<WantedFiles(const Manifest&)> want;
  // Before the manifest is known: whether a file of this name and size may
  // be among those `want` will name. Such files are kept on the chance,
  // within a budget; a wanted file that was not is read by a second pass.
  std::function<bool(std::string_view name, int64_t size)> mayWant;
  // Digests the package file itself (FileSHA256, FileSize), read to its end.
  bool digest = false;
  // Receives every byte of the package file, in order, as the pass reads
  // it; the file is then read to its end. A failure ends the verification.
  Sink* copy = nullptr;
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
Result<VerifiedPackage> VerifyFile(Env& env, const std::string& path);
// The same over a package file already open, read from its current position.
// A second read, when one is needed, reads the same open file again. Files
// and threads go through the Env the file was opened with.
Result<VerifiedPackage> VerifyFile(const std::string& path, File& file,
                                   const VerifyOptions& options);

// Opens a package file for reading. A FIFO is not waited on: it reads as empty.
Result<File> OpenPackageFile(Env& env, const std::string& path);

}  // namespace zpa
