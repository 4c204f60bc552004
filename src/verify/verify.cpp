// VerifyFile: the whole-package check, from the archive scan to the summary.
#include "verify/verify.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "base/hash_worker.h"
#include "base/json.h"
#include "base/sha256.h"
#include "manifest/parse.h"
#include "manifest/paths.h"
#include "package/format.h"
#include "verify/archive.h"
#include "verify/reader.h"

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

// Packages from this size on are inflated and hashed on threads of their own.
constexpr int64_t kHashThreadFrom = 1 << 20;

// The digest of the package file's own bytes, on the hashing thread (in
// batches) when there is one.
class FileDigestSink : public Sink {
 public:
  explicit FileDigestSink(HashWorker* worker) : worker_(worker) {}
  Status Write(std::string_view data) override {
    size_ += static_cast<int64_t>(data.size());
    if (!worker_) {
      hash_->Update(data);
      return {};
    }
    batch_.append(data);
    if (batch_.size() >= HashWorker::kBatchSize) flush();
    return {};
  }
  std::string Finish() {
    if (!worker_) return HexDigest(hash_->Finish());
    flush();
    std::string hex;
    worker_->Finish(hash_, &hex);
    worker_->Wait();
    return hex;
  }
  int64_t size() const { return size_; }

 private:
  void flush() {
    if (batch_.empty()) return;
    const size_t n = batch_.size();
    worker_->Submit(std::move(batch_), {HashWorker::Piece{hash_, 0, n, nullptr}});
    batch_ = worker_->Buffer();
    batch_.clear();
  }

  HashWorker* worker_;
  HashWorker::Hash hash_ = std::make_shared<Sha256>();
  std::string batch_;
  int64_t size_ = 0;
};

std::vector<std::string> wizardForms(const Manifest& m) {
  std::vector<std::string> forms;
  if (!m.Wizard) return forms;
  for (const std::string* form : {&m.Wizard->Install, &m.Wizard->Config}) {
    if (!form->empty()) forms.push_back(*form);
  }
  return forms;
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
Result<PackageContents> wizardPayloads(const std::string& path, PackageEntries& scan,
                                       const Manifest& m) {
  PackageContents payloads;
  for (const std::string& form : wizardForms(m)) {
    auto size = scan.sizes.find(form);
    if (size == scan.sizes.end()) continue;
    auto kept = scan.kept.find(form);
    if (size->second > maxWizardFileSize || kept == scan.kept.end()) {
      return readWizardPayloads(path, scan.sizes, m);
    }
    payloads[form] = kept->second;
  }
  return payloads;
}

// The files the caller wants, from what the scan kept or, for the few it
// could not keep, from a second pass.
Result<std::map<std::string, WantedFile>> wantedFiles(const std::string& path,
                                                      PackageEntries& scan, const Manifest& m,
                                                      const VerifyOptions& options) {
  std::map<std::string, WantedFile> files;
  if (!options.want) return files;
  WantedFiles missing;
  for (const auto& [name, limit] : options.want(m)) {
    auto size = scan.sizes.find(name);
    if (size == scan.sizes.end()) continue;
    WantedFile& file = files[name];
    file.Size = size->second;
    if (file.Size > limit) continue;
    auto kept = scan.kept.find(name);
    if (kept == scan.kept.end()) {
      missing[name] = limit;
    } else {
      file.Data = kept->second;
    }
  }
  if (missing.empty()) return files;
  auto read = readPackageFiles(path, missing);
  if (!read) return Fail(read.error());
  for (auto& [name, data] : *read) files[name].Data = std::move(data);
  return files;
}

}  // namespace

Result<VerifiedPackage> VerifyFile(const std::string& path) {
  auto file = openPackageFile(path);
  if (!file) return Fail(file.error());
  return VerifyFile(path, *file, VerifyOptions{});
}

Result<VerifiedPackage> VerifyFile(const std::string& path, File& file,
                                   const VerifyOptions& options) {
  auto st = file.Stat();
  const int64_t total = st && S_ISREG(st->st_mode) ? static_cast<int64_t>(st->st_size) : 0;
  // Entries, and the file itself when asked, are hashed beside
  // decompression.
  std::optional<HashWorker> worker;
  if (total >= kHashThreadFrom) worker.emplace();
  ScanKeep keep = keepFor(options);
  keep.hashing = worker ? &*worker : nullptr;

  RawTap tap;
  FileDigestSink fileDigest(worker ? &*worker : nullptr);
  if (options.digest) tap.sink = &fileDigest;
  if (options.progress) tap.read = [&options, total](int64_t done) { options.progress(done, total); };
  auto archive = PackageArchive::Open(file, std::move(tap), worker.has_value());
  if (!archive) return Fail(archive.error());
  auto scan = scanPackageEntries(**archive, keep);
  if (!scan) return Fail(scan.error());
  std::string fileSHA256;
  if (options.digest) {
    if (Status s = (*archive)->ReadToEnd(); !s) return Fail(s.error());
    fileSHA256 = fileDigest.Finish();
  }
  archive->reset();
  if (scan->manifest.empty()) return Fail("manifest.json is missing");
  if (scan->checksums.empty()) return Fail("checksums.json is missing");

  auto manifest = ParseManifest(scan->manifest);
  if (!manifest) return Fail(manifest.error());
  const Manifest& m = *manifest;
  auto payloads = wizardPayloads(path, *scan, m);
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
  auto files = wantedFiles(path, *scan, m, options);
  if (!files) return Fail(files.error());
  pkg.Files = std::move(*files);
  pkg.FileSHA256 = std::move(fileSHA256);
  pkg.FileSize = fileDigest.size();
  pkg.AppManifest = m;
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
