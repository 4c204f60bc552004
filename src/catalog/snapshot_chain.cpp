#include "catalog/snapshot_chain.h"

#include <sys/stat.h>

#include <map>

#include "codec/sha256.h"
#include "io/bounded_read.h"
#include "io/files.h"
#include "store/layout.h"
#include "trust/snapshot_check.h"
#include "trust/snapshot_files.h"

namespace zpa {

namespace {

// A difference between a file as the store has it and as the snapshot
// lists it, or "".
std::string difference(const FileDigest& got, const SnapshotFile& want) {
  if (got.Size != want.Size) {
    return std::to_string(got.Size) + " bytes, the snapshot says " + std::to_string(want.Size);
  }
  if (got.SHA256 != want.SHA256)
    return "SHA-256 " + got.SHA256 + ", the snapshot says " + want.SHA256;
  return "";
}

}  // namespace

SnapshotChain::SnapshotChain(Env& env, StoreSource& source, TrustFileReader readTrust,
                             const CheckOptions& options, std::string spoolDir,
                             std::vector<std::string>& problems)
    : env_(env),
      source_(source),
      readTrust_(std::move(readTrust)),
      options_(options),
      spoolDir_(std::move(spoolDir)),
      problems_(problems) {}

bool SnapshotChain::Begin() {
  const bool withKeys = !options_.keys.empty();
  Result<std::string> text = readTrust_(std::string(kSnapshotPath), kSnapshotMax);
  if (!text) {
    if (!text.error().IsNotFound()) {
      own_.push_back(text.error().message());
    } else if (withKeys) {
      own_.push_back(SnapshotMissingLine());
    }
    return false;
  }
  if (withKeys) {
    Result<std::string> sig = readTrust_(std::string(kSnapshotSignaturePath), kSignatureFileMax);
    if (sig) {
      VerifySnapshotSignature(*text, *sig, options_.keys, own_);
    } else if (sig.error().IsNotFound()) {
      own_.push_back(SnapshotSignatureMissingLine());
    } else {
      own_.push_back(sig.error().message());
    }
  }
  top_ = JudgeSnapshot(env_, *text, withKeys, options_.minVersion, own_);
  if (!top_) return false;
  Result<BinSpool> spool = BinSpool::Open(env_, spoolDir_);
  if (!spool) {
    own_.push_back(spool.error().message());
    top_.reset();
    return false;
  }
  spool_.emplace(std::move(*spool));
  return true;
}

void SnapshotChain::readFailed(const std::string& path, std::string line) {
  failedLine_[path] = own_.size();
  own_.push_back(std::move(line));
}

Result<FileDigest> SnapshotChain::digest(const std::string& rel, int64_t limit) {
  // A file the source failed to give was reported by the check that asked
  // for it; it is neither asked for again nor judged here.
  if (unknown_.contains(rel) || source_.Failed(rel)) {
    unknown_.insert(rel);
    return Fail(Error(rel + ": reported already"));
  }
  return source_.Read(rel, limit, nullptr);
}

void SnapshotChain::Row(const StoreEntry& row, const StoreEntry* detail) {
  if (!spool_) return;
  SnapshotApp app = AppFiles(
      row, detail, [this](const std::string& rel, int64_t limit) { return digest(rel, limit); },
      [this](const std::string& rel, const Error& error) {
        if (unknown_.insert(rel).second) readFailed(rel, rel + ": " + error.message());
      });
  if (Status s = spool_->Add(app); !s) own_.push_back(s.error().message());
}

// One file the snapshot lists, against the store.
void SnapshotChain::compareListed(const SnapshotFile& want) {
  if (unknown_.contains(want.Path)) return;
  // One byte more than listed tells a longer file from the listed one.
  Result<FileDigest> got = digest(want.Path, local_ ? INT64_MAX : want.Size + 1);
  if (!got) {
    if (got.error().IsNotFound()) {
      own_.push_back(MissingFromStoreLine(want.Path));
    } else if (!unknown_.contains(want.Path)) {
      unknown_.insert(want.Path);
      readFailed(want.Path, want.Path + ": " + got.error().message());
    }
    return;
  }
  if (std::string what = difference(*got, want); !what.empty()) {
    own_.push_back(SnapshotChangedLine(want.Path, what));
  }
}

void SnapshotChain::compareTopFiles(const StoreSnapshot& top) {
  for (const SnapshotFile& file : top.Files) {
    if (BinOfPath(file.Path) < 0) compareListed(file);
  }
}

// A bin as the top file lists it (`listed`, or nullptr) against the bin the
// rows give (`expected`, or nullptr).
void SnapshotChain::compareBin(int bin, const SnapshotFile* listed, const SnapshotBin* expected) {
  if (listed == nullptr) {
    for (const SnapshotApp& app : expected->Apps) {
      for (const SnapshotFile& file : app.Files) {
        if (!unknown_.contains(file.Path)) own_.push_back(NotInSnapshotLine(file.Path));
      }
    }
    return;
  }
  const std::string rel = BinPath(bin);
  // A bin that is missing, or is not the one the top file lists, vouches
  // for nothing: its apps' files are not judged by it.
  Result<std::string> text = readTrust_(rel, kSnapshotMax);
  if (!text) {
    if (text.error().IsNotFound()) {
      own_.push_back(MissingFromStoreLine(rel));
    } else {
      readFailed(rel, text.error().message());
    }
    return;
  }
  const FileDigest got{HexDigest(Sha256Of(*text)), static_cast<int64_t>(text->size())};
  if (std::string what = difference(got, *listed); !what.empty()) {
    own_.push_back(SnapshotChangedLine(rel, what));
    return;
  }
  Result<SnapshotBin> actual = ParseSnapshotBin(*text, bin);
  if (!actual) {
    own_.push_back(rel + ": " + actual.error().message());
    return;
  }
  std::map<std::string_view, const SnapshotFile*> have;
  for (const SnapshotApp& app : actual->Apps) {
    for (const SnapshotFile& file : app.Files) have.emplace(file.Path, &file);
  }
  std::set<std::string_view> judged;
  if (expected) {
    for (const SnapshotApp& app : expected->Apps) {
      for (const SnapshotFile& file : app.Files) {
        auto found = have.find(file.Path);
        if (found == have.end()) {
          own_.push_back(NotInSnapshotLine(file.Path));
          continue;
        }
        judged.insert(found->first);
        const FileDigest digest{file.SHA256, file.Size};
        if (std::string what = difference(digest, *found->second); !what.empty()) {
          own_.push_back(SnapshotChangedLine(file.Path, what));
        }
      }
    }
  }
  // Listed files no row names now: they must still be as listed.
  for (const auto& [path, file] : have) {
    if (!judged.contains(path)) compareListed(*file);
  }
}

void SnapshotChain::compareBins(const StoreSnapshot& top) {
  std::map<int, const SnapshotFile*> listed;
  for (const SnapshotFile& file : top.Files) {
    if (const int bin = BinOfPath(file.Path); bin >= 0) listed[bin] = &file;
  }
  auto next = listed.begin();
  Status each = spool_->ForEachBin([&](const SnapshotBin& expected) -> Status {
    for (; next != listed.end() && next->first < expected.Bin; ++next) {
      compareBin(next->first, next->second, nullptr);
    }
    const SnapshotFile* file = nullptr;
    if (next != listed.end() && next->first == expected.Bin) file = (next++)->second;
    compareBin(expected.Bin, file, &expected);
    return {};
  });
  if (!each) own_.push_back(each.error().message());
  for (; next != listed.end(); ++next) compareBin(next->first, next->second, nullptr);
}

// The files the store directory serves that no listing covers. Files of an
// app's kind are the rows' to name: one no row names is unreferenced, and
// never sent to a host.
void SnapshotChain::findUnlisted(const std::string& dir, const StoreSnapshot& top) {
  std::set<std::string_view> listed;
  for (const SnapshotFile& file : top.Files) listed.insert(file.Path);
  Status walked = WalkServedFiles(
      env_, dir,
      [&](const ServedFile& file) -> Status {
        if (BinOfPath(file.Path) < 0 && ClassifyStorePath(file.Path)) return {};
        if (!listed.contains(file.Path)) own_.push_back(NotInSnapshotLine(file.Path));
        return {};
      },
      [&](const ServedFault& fault) -> Status {
        // The walk's line says why the file could not be read.
        if (auto failed = failedLine_.find(fault.Path); failed != failedLine_.end()) {
          own_[failed->second].clear();
        }
        own_.push_back(fault.Line);
        return {};
      });
  if (!walked) own_.push_back(walked.error().message());
}

void SnapshotChain::Finish(const std::string* localDir) {
  if (top_) {
    local_ = localDir != nullptr;
    compareTopFiles(*top_);
    compareBins(*top_);
    if (localDir) findUnlisted(*localDir, *top_);
  }
  std::erase_if(own_, [](const std::string& line) { return line.empty(); });
  problems_.insert(problems_.end(), own_.begin(), own_.end());
  own_.clear();
  failedLine_.clear();
}

}  // namespace zpa
