#include "catalog/store_check.h"

#include <algorithm>

#include "catalog/import.h"
#include "codec/signature_files.h"
#include "core/text.h"
#include "io/files.h"
#include "store/detail_file.h"
#include "store/layout.h"

namespace zpa {

std::vector<std::string> JudgePackage(const StorePackageRef& ref, const PackageRead& read,
                                      const StoreEntry& row) {
  const std::string name = "package file " + ref.Path;
  if (read.Missing) return {name + " is missing"};
  if (read.NotRegular) return {name + " is not a regular file"};
  std::vector<std::string> lines;
  // A size looked up before the read failed is still told.
  if (read.Size >= 0 && read.Size != ref.Size) {
    lines.push_back(name + " has " + std::to_string(read.Size) + " bytes, the detail file says " +
                    std::to_string(ref.Size));
  }
  if (!read.Problem.empty()) {
    lines.push_back(name + ": " + read.Problem);
    return lines;
  }
  if (read.Size == ref.Size && !read.LookedUp && read.SHA256 != ref.SHA256) {
    lines.push_back(name + " has SHA-256 " + read.SHA256 + ", the detail file says " + ref.SHA256);
  }
  if (!read.Verified) return lines;
  if (read.ID != row.PackageID) {
    lines.push_back(name + " holds id " + read.ID + ", the row says " + row.PackageID);
  }
  if (read.Version != row.Version) {
    lines.push_back(name + " holds version " + read.Version + ", the row says " + row.Version);
  }
  return lines;
}

Status RowChecker::Check(IndexStream& index, const IndexStream::RowFn& after) {
  if (Status s = index.ForEach([this](const StoreEntry& row) { Survey(row); }); !s) return s;
  return index.ForEach(
      [&](const StoreEntry& row) {
        Row(row);
        if (after) after(row);
      },
      true);
}

void RowChecker::Survey(const StoreEntry& row) {
  ids_.Add(row.ID);
  if (!CheckRowDetailName(row) || !source_.Reachable(row.Detail)) return;
  const DetailRead& read = source_.Detail(row.Detail);
  if (!read.Entry || !read.Entry->Package) return;
  sizes_.emplace_back(shared_.Of(read.Entry->Package->Path), read.Entry->Package->Size);
}

// The total the progress counts towards: the recorded size of every package
// file the rows' detail files name, each once (as the first row naming it
// records it). What more than one row names is kept apart.
void RowChecker::endSurvey() {
  surveyed_ = true;
  ids_.Seal(true);
  std::stable_sort(sizes_.begin(), sizes_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < sizes_.size();) {
    size_t end = i + 1;
    while (end < sizes_.size() && sizes_[end].first == sizes_[i].first) ++end;
    total_ += sizes_[i].second;
    if (end - i > 1) shared_.Add(sizes_[i].first);
    i = end;
  }
  shared_.Seal();
  sizes_ = {};
}

void RowChecker::Row(const StoreEntry& row) {
  if (!surveyed_) endSurvey();
  // A row listed again is a problem of its own, and nothing more.
  if (listedTwice(row)) return problem(row, "listed twice");
  const StoreEntry* detail = checkRow(row);
  if (observer_) observer_(row, detail);
}

// Only a store id the survey met more than once is remembered.
bool RowChecker::listedTwice(const StoreEntry& row) {
  return ids_.Contains(row.ID) && !seen_.insert(row.ID).second;
}

// Only a path the source may be asked for is read: a row or detail file
// cannot send the check to another host or above the store.
bool RowChecker::reachable(const StoreEntry& row, std::string_view what, const std::string& path) {
  if (source_.Reachable(path)) return true;
  problem(row, std::string(what) + " " + Quote(path) + " is not a path within the store");
  return false;
}

const StoreEntry* RowChecker::checkRow(const StoreEntry& row) {
  const StoreEntry* detail = readDetail(row);
  if (!detail) return nullptr;
  if (std::string line = DisagreementLine(row, *detail); !line.empty()) problem(row, line);
  checkPackage(row, *detail->Package);
  if (!detail->Icon.empty() && reachable(row, "icon", detail->Icon)) checkIcon(row, detail->Icon);
  return detail;
}

// The row's detail file when it exists, decodes and passes the entry rules.
const StoreEntry* RowChecker::readDetail(const StoreEntry& row) {
  if (Status s = CheckRowDetailName(row); !s) {
    problem(row, s.error().message());
    return nullptr;
  }
  if (!reachable(row, "detail file", row.Detail)) return nullptr;
  Result<const StoreEntry*> entry = JudgeRowDetail(row, source_.Detail(row.Detail));
  if (!entry) {
    problem(row, entry.error().message());
    return nullptr;
  }
  return *entry;
}

void RowChecker::checkPackage(const StoreEntry& row, const StorePackageRef& ref) {
  if (!reachable(row, "package file", ref.Path)) return;
  const PackageRead& read = readPackage(ref);
  for (const std::string& line : JudgePackage(ref, read, row)) problem(row, line);
  if (!policy_) return;
  const bool unread = read.Missing || !read.Problem.empty();
  if (unread && !source_.JudgesSignatureOfUnreadPackage()) return;
  checkSignature(row, ref, read);
}

// Each package file is read once: the read of one that more than one row
// names is kept for the others.
const PackageRead& RowChecker::readPackage(const StorePackageRef& ref) {
  const bool shared = shared_.Contains(ref.Path);
  if (shared) {
    auto found = packages_.find(ref.Path);
    if (found != packages_.end()) return found->second;
  }
  std::function<void(int64_t)> reading;
  if (progress_) reading = [this](int64_t bytes) { progress_(done_ + bytes, total_); };
  PackageRead& read = shared ? packages_[ref.Path] : read_;
  read = source_.ReadPackage(ref, policy_ != nullptr, reading);
  done_ += std::max<int64_t>(read.Size, 0);
  if (progress_) progress_(done_, total_);
  return read;
}

// With a trust policy, the package's published signature must be made by
// the key its app is pinned to, over the package's bytes as they are.
void RowChecker::checkSignature(const StoreEntry& row, const StorePackageRef& ref,
                                const PackageRead& read) {
  const std::string rel = PackageSignaturePath(ref.Path);
  Result<std::string> text = source_.ReadWhole(rel, kSignatureFileMax);
  if (!text) {
    if (text.error().IsNotFound()) {
      return problem(row, "package file " + ref.Path + " has no signature " + rel);
    }
    return problem(row, "signature " + rel + ": " + text.error().message());
  }
  Result<Signature> sig = ParseSignature(*text, source_.Name(rel));
  if (!sig) return problem(row, "signature " + rel + ": " + sig.error().message());
  // A package that could not be read, or not whole, is reported already:
  // only its key is judged.
  if (Status s = CheckPublishedSignature(*policy_, row.ID, row.PackageID, rel, *sig,
                                         read.Whole(ref) ? &read.Signed : nullptr);
      !s) {
    problem(row, s.error().message());
  }
}

void RowChecker::checkIcon(const StoreEntry& row, const std::string& icon) {
  Result<bool> regular = source_.HasFile(icon, kIconFileMax);
  if (!regular) {
    if (regular.error().IsNotFound()) return problem(row, "icon " + icon + " is missing");
    return problem(row, "icon " + icon + ": " + regular.error().message());
  }
  if (!*regular) problem(row, "icon " + icon + " is not a regular file");
}

}  // namespace zpa
