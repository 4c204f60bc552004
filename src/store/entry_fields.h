// The fields of a store entry, of its package reference and of index.json:
// each JSON key with its record member, in the order written; and the
// writing of one entry as a JSON object, for an index row and a detail file.
#pragma once

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/json.h"
#include "store/index.h"

namespace zpa {

using EntryMember = std::variant<int64_t StoreEntry::*, std::string StoreEntry::*,
                                 std::vector<std::string> StoreEntry::*,
                                 std::optional<StorePackageRef> StoreEntry::*>;

struct EntryField {
  std::string_view key;
  EntryMember member;
  bool always = false;     // written even when empty
};

inline const EntryField kEntryFields[] = {
    {"schema", &StoreEntry::Schema, true},
    {"id", &StoreEntry::ID, true},
    {"packageId", &StoreEntry::PackageID, true},
    {"name", &StoreEntry::Name, true},
    {"summary", &StoreEntry::Summary},
    {"category", &StoreEntry::Category},
    {"version", &StoreEntry::Version, true},
    {"author", &StoreEntry::Author},
    {"developer", &StoreEntry::Developer},
    {"architectures", &StoreEntry::Architectures},
    {"icon", &StoreEntry::Icon},
    {"detail", &StoreEntry::Detail},
    {"introduction", &StoreEntry::Introduction},
    {"package", &StoreEntry::Package},
};

struct PackageField {
  std::string_view key;
  std::variant<std::string StorePackageRef::*, int64_t StorePackageRef::*> member;
};

inline const PackageField kPackageFields[] = {
    {"path", &StorePackageRef::Path},
    {"sha256", &StorePackageRef::SHA256},
    {"size", &StorePackageRef::Size},
};

using IndexMember = std::variant<int64_t StoreIndex::*, std::string StoreIndex::*,
                                 std::vector<StoreEntry> StoreIndex::*>;

struct IndexField {
  std::string_view key;
  IndexMember member;
  bool always = false;
};

inline constexpr IndexField kIndexFields[] = {
    {"schema", &StoreIndex::Schema, true},
    {"name", &StoreIndex::Name},
    {"updatedAt", &StoreIndex::UpdatedAt},
    {"apps", &StoreIndex::Apps, true},
};
// The rows come last, so that the fields before them can be written first.
static_assert(std::holds_alternative<std::vector<StoreEntry> StoreIndex::*>(
    std::end(kIndexFields)[-1].member));

// Writes one member of a record under `key`; an empty text only when `always`.
template <typename Record>
void WriteField(json::Writer& w, std::string_view key, const Record& r, int64_t Record::* m, bool) {
  w.Key(key);
  w.Int(r.*m);
}

template <typename Record>
void WriteField(json::Writer& w, std::string_view key, const Record& r, std::string Record::* m,
                bool always) {
  if (always) {
    w.Key(key);
    w.String(r.*m);
  } else {
    w.OptionalString(key, r.*m);
  }
}

void WriteField(json::Writer& w, std::string_view key, const StoreEntry& e,
                std::vector<std::string> StoreEntry::* m, bool always);
void WriteField(json::Writer& w, std::string_view key, const StoreEntry& e,
                std::optional<StorePackageRef> StoreEntry::* m, bool always);

// Writes `e` as one JSON object, its members in table order.
void WriteEntryObject(json::Writer& w, const StoreEntry& e);

}  // namespace zpa
