// The first pass over a package archive: every entry checked and hashed up
// to the end marker, the metadata and the wanted files kept; and the loader
// of wizard files over what it gave.
#include <cstring>
#include <optional>
#include <set>
#include <unordered_set>

#include "codec/sha256.h"
#include "package/format.h"
#include "verify/archive.h"
#include "verify/entries.h"

namespace zpa {

namespace {

// Entries of any kind, directories included. Far above what a real package
// holds (its regular files are limited), it bounds the memory that the
// duplicate check may take on a hostile archive.
constexpr int64_t kMaxArchiveEntries = 200000;

struct NameKeyHash {
  size_t operator()(const Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// What files before manifest.json may keep in all, on the chance that the
// manifest names them.
constexpr int64_t kGuessBudget = 16 << 20;

bool isDirectory(const TarEntry& e) { return e.Typeflag == '5'; }
bool isRegular(const TarEntry& e) { return e.Typeflag == '0'; }

// The names seen so far, for the duplicate check. Other entries go into the
// file table at once (any but a regular file then fails the scan), so each
// name is looked up once; directories, which a package needs few of, are
// remembered by digest, so that a hostile archive of long directory names
// holds a fixed size per entry.
class SeenNames {
 public:
  // False when the entry's name was seen before. Otherwise `*file` is the
  // entry's row in `files`, or null for a directory.
  bool add(const TarEntry& e, PackageFiles& files, PackageFile** file) {
    *file = nullptr;
    if (isDirectory(e)) {
      if (files.contains(e.Name)) return false;
      return directories_.insert(Sha256Of(e.Name)).second;
    }
    if (!directories_.empty() && directories_.contains(Sha256Of(e.Name))) return false;
    auto [row, added] = files.try_emplace(e.Name, PackageFile{e.Size, std::nullopt});
    *file = &row->second;
    return added;
  }

 private:
  std::unordered_set<Digest, NameKeyHash> directories_;
};

// Decides which contents a scan keeps: before manifest.json, small files
// within the budget; after it, the files it names.
class Keeper {
 public:
  explicit Keeper(const ScanKeep& keep) : keep_(keep) {}

  // The limit to read the entry's content with, or nullopt to only hash it.
  std::optional<int64_t> limitFor(const std::string& name, int64_t size) {
    if (!keep_.want) return std::nullopt;
    if (!wanted_) {
      if (!keep_.guess || guessed_ + size > kGuessBudget || !keep_.guess(name, size)) {
        return std::nullopt;
      }
      guessed_ += size;
      return size;
    }
    auto limit = wanted_->find(name);
    if (limit == wanted_->end() || size > limit->second) return std::nullopt;
    return limit->second;
  }

  // Learns the wanted files and drops the guesses that were not.
  void sawManifest(std::string_view manifest, PackageContents& kept, const PackageFiles& files) {
    if (!keep_.want) return;
    wanted_ = keep_.want(manifest);
    std::erase_if(kept, [&](const auto& file) {
      auto limit = wanted_->find(file.first);
      return limit == wanted_->end() || files.at(file.first).Size > limit->second;
    });
  }

  // Keeps manifest.json and checksums.json themselves when they are wanted.
  void finish(PackageEntries& out) const {
    if (!wanted_) return;
    for (std::string_view name : {kManifestFileName, kChecksumsFileName}) {
      auto limit = wanted_->find(std::string(name));
      auto file = out.Files.find(name);
      if (limit == wanted_->end() || file == out.Files.end() || file->second.Size > limit->second) {
        continue;
      }
      out.Kept[std::string(name)] = name == kManifestFileName ? out.Manifest : out.Checksums;
    }
  }

 private:
  const ScanKeep& keep_;
  std::optional<WantedFiles> wanted_;
  int64_t guessed_ = 0;
};

}  // namespace

BatchHasher::BatchHasher(HashWorker& worker, size_t& nextSlot)
    : worker_(worker), nextSlot_(nextSlot) {
  next();
}

Status BatchHasher::Hash(Source& in, PackageFile& file) {
  auto sha = std::make_shared<Sha256>();
  for (;;) {
    if (used_ == batch_.size()) {
      if (Status s = Flush(); !s) return s;
    }
    auto n = in.Read(batch_.data() + used_, batch_.size() - used_);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    pieces_.push_back({sha, used_, *n});
    used_ += *n;
  }
  const size_t slot = nextSlot_++;
  pieces_.push_back({sha, used_, 0, slot});
  Pending.emplace_back(slot, &file);
  return {};
}

Status BatchHasher::Flush() {
  if (pieces_.empty()) return {};
  Status s = worker_.Submit(std::move(batch_), std::move(pieces_));
  next();
  return s;
}

void BatchHasher::next() {
  batch_ = worker_.Buffer();
  batch_.resize(HashWorker::kBatchSize);
  pieces_.clear();
  used_ = 0;
}

Result<PackageEntries> scanPackageEntries(PackageArchive& archive, const ScanKeep& keep,
                                          BatchHasher* hasher) {
  PackageEntries out;
  Keeper keeper(keep);
  SeenNames seen;
  int64_t entries = 0;
  // Every file but checksums.json must be named in checksums.json, so their
  // names cannot add up to more than its limit in a sound package.
  int64_t nameBytes = 0;
  while (true) {
    auto next = archive.Next();
    if (!next) return Fail(next.error());
    if (!next->has_value()) break;
    const TarEntry& entry = **next;
    const std::string& name = entry.Name;
    if (++entries > kMaxArchiveEntries) {
      return Fail("package contains more than " + std::to_string(kMaxArchiveEntries) + " entries");
    }
    PackageFile* file = nullptr;
    if (!seen.add(entry, out.Files, &file))
      return Fail("duplicate package path: " + DisplayName(name));
    if (isDirectory(entry)) continue;
    if (!isRegular(entry)) return Fail("unsupported tar entry type for " + DisplayName(name));
    if (entry.Size < 0 || entry.Size > maxPackageFileSize) {
      return Fail("invalid file size for " + DisplayName(name));
    }
    if (++out.EntryCount > maxPackageFiles + 1) {
      return Fail("package contains more than " + std::to_string(maxPackageFiles + 1) + " files");
    }
    if (name != kChecksumsFileName) {
      nameBytes += static_cast<int64_t>(name.size());
      if (nameBytes > maxPackageMetadataSize) return Fail("package metadata is too large");
    }

    Source& content = archive.Content();
    if (name == kManifestFileName || name == kChecksumsFileName) {
      auto data = readLimited(content, maxPackageMetadataSize, entry.Size);
      if (!data) return Fail(data.error());
      (name == kManifestFileName ? out.Manifest : out.Checksums) = std::move(*data);
      if (name == kManifestFileName) keeper.sawManifest(out.Manifest, out.Kept, out.Files);
      continue;
    }
    if (auto limit = keeper.limitFor(name, entry.Size)) {
      auto data = readLimited(content, *limit, entry.Size);
      if (!data) return Fail(data.error());
      file->SHA256 = Sha256Of(*data);
      out.Kept[name] = std::move(*data);
      continue;
    }
    if (hasher) {
      if (Status s = hasher->Hash(content, *file); !s) return Fail(s.error());
      continue;
    }
    auto digest = hashReader(content);
    if (!digest) return Fail(digest.error());
    file->SHA256 = *digest;
  }
  keeper.finish(out);
  return out;
}

WizardFileLoader packageWizardFile(const PackageFiles& files, const PackageContents& payloads) {
  return [&files, &payloads](std::string_view packagePath) -> Result<std::string> {
    std::string key(packagePath);
    auto file = files.find(key);
    if (file != files.end() && file->second.Size > maxWizardFileSize) {
      return Fail(WizardFileTooLarge(key));
    }
    auto payload = payloads.find(key);
    if (payload == payloads.end()) return Fail("wizard file is missing: " + key);
    return payload->second;
  };
}

}  // namespace zpa
