#include "store/catalog_detail.h"

#include "core/text.h"
#include "io/files.h"
#include "manifest/paths.h"
#include "package/format.h"

namespace zpa {

namespace {

// A detail file is small; anything larger is not one of ours.
constexpr uint64_t kMaxDetailSize = static_cast<uint64_t>(maxPackageMetadataSize);

// The row decoder names fields below "apps."; a detail file is one row.
std::string withoutRowPrefix(std::string message) {
  const std::string_view prefix = "\"apps.";
  for (size_t at = message.find(prefix); at != std::string::npos; at = message.find(prefix, at)) {
    message.erase(at + 1, prefix.size() - 1);
  }
  return message;
}

struct TextField {
  std::string_view key;
  std::string StoreEntry::*member;
};

constexpr TextField kTextFields[] = {
    {"id", &StoreEntry::ID},
    {"packageId", &StoreEntry::PackageID},
    {"name", &StoreEntry::Name},
    {"summary", &StoreEntry::Summary},
    {"category", &StoreEntry::Category},
    {"version", &StoreEntry::Version},
    {"author", &StoreEntry::Author},
    {"developer", &StoreEntry::Developer},
    {"icon", &StoreEntry::Icon},
    {"detail", &StoreEntry::Detail},
    {"introduction", &StoreEntry::Introduction},
};

}  // namespace

Result<StoreEntry> DecodeStoreDetail(std::string_view text) {
  std::string_view body = TrimSpace(text);
  if (body.empty() || body.front() != '{') return Fail("a detail file holds one JSON object");
  // Decoded on its own first, so that syntax errors carry their own line and
  // column and nothing after the object can reach into the wrapping below.
  Result<StoreIndex> alone = DecodeStoreIndex(text);
  if (!alone) return Fail(alone.error());
  // Then as the one row of an index, by the very rules index.json's rows obey.
  Result<StoreIndex> asRow = DecodeStoreIndex("{\"apps\": [" + std::string(text) + "]}");
  if (!asRow) return Fail(withoutRowPrefix(asRow.error().message()));
  if (asRow->Apps.size() != 1) return Fail("a detail file holds one JSON object");
  return std::move(asRow->Apps.front());
}

bool IsDetailFile(const DetailRead& read, std::string_view name) {
  return read.Entry && read.Entry->Detail == name && validateStoreEntry(*read.Entry).has_value();
}

const DetailRead& DetailCache::Get(const std::string& rel) {
  auto found = reads_.find(rel);
  if (found != reads_.end()) return found->second;
  DetailRead& read = reads_[rel];
  // Only a clean relative path is looked up: nothing outside the store is read.
  if (Result<std::string> clean = CleanPackagePath(rel); !clean) {
    read.Problem = clean.error().message();
    return read;
  }
  Result<std::string> data = ReadRegularFile(JoinPath(dir_, rel), kMaxDetailSize);
  if (!data) {
    read.Missing = data.error().IsNotFound();
    read.Problem = data.error().message();
    return read;
  }
  if (data->size() > kMaxDetailSize) {
    read.Problem = "larger than " + std::to_string(kMaxDetailSize) + " bytes";
    return read;
  }
  Result<StoreEntry> entry = DecodeStoreDetail(*data);
  if (!entry) {
    read.Problem = entry.error().message();
    return read;
  }
  read.Entry = std::move(*entry);
  return read;
}

std::vector<std::string_view> DifferingFields(const StoreEntry& row, const StoreEntry& detail) {
  std::vector<std::string_view> keys;
  if (row.Schema != detail.Schema) keys.push_back("schema");
  for (const TextField& field : kTextFields) {
    if (row.*field.member != detail.*field.member) keys.push_back(field.key);
  }
  if (row.Architectures != detail.Architectures) keys.push_back("architectures");
  return keys;
}

}  // namespace zpa
