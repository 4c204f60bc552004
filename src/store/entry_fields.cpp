/*
 * Writes store entries as JSON by walking the field tables. Each member is dispatched through
 * std::visit to the WriteField overload for its type, and the package reference is written as a
 * nested object in the same way.
 */
#include "store/entry_fields.h"

namespace zpa {

void WriteField(json::Writer& w, std::string_view key, const StoreEntry& e,
                std::vector<std::string> StoreEntry::* m, bool) {
  w.OptionalStringList(key, e.*m);
}

void WriteField(json::Writer& w, std::string_view key, const StoreEntry& e,
                std::optional<StorePackageRef> StoreEntry::* m, bool) {
  // An absent package reference writes no key at all.
  if (!(e.*m)) return;
  w.Key(key);
  w.BeginObject();
  for (const PackageField& f : kPackageFields) {
    std::visit([&](auto member) { WriteField(w, f.key, *(e.*m), member, true); }, f.member);
  }
  w.EndObject();
}

void WriteEntryObject(json::Writer& w, const StoreEntry& e) {
  w.BeginObject();
  for (const EntryField& f : kEntryFields) {
    std::visit([&](auto member) { WriteField(w, f.key, e, member, f.always); }, f.member);
  }
  w.EndObject();
}

std::string EncodeStoreEntry(const StoreEntry& entry) {
  json::Writer w;
  WriteEntryObject(w, entry);
  return w.str();
}

}  // namespace zpa
