#include "store/index.h"

#include <algorithm>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "manifest/paths.h"
#include "manifest/parse.h"
#include "store/replace.h"

namespace zpa {

namespace {

bool isLowerHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---- encoding ----

void writeOptional(json::Writer& w, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

void writeEntry(json::Writer& w, const StoreEntry& e) {
  w.BeginObject();
  w.Key("schema");
  w.Int(e.Schema);
  w.Key("id");
  w.String(e.ID);
  w.Key("packageId");
  w.String(e.PackageID);
  w.Key("name");
  w.String(e.Name);
  writeOptional(w, "summary", e.Summary);
  writeOptional(w, "category", e.Category);
  w.Key("version");
  w.String(e.Version);
  writeOptional(w, "author", e.Author);
  writeOptional(w, "developer", e.Developer);
  if (!e.Architectures.empty()) {
    w.Key("architectures");
    w.BeginArray();
    for (const auto& a : e.Architectures) w.String(a);
    w.EndArray();
  }
  writeOptional(w, "icon", e.Icon);
  writeOptional(w, "detail", e.Detail);
  writeOptional(w, "introduction", e.Introduction);
  if (e.Package) {
    w.Key("package");
    w.BeginObject();
    w.Key("path");
    w.String(e.Package->Path);
    w.Key("sha256");
    w.String(e.Package->SHA256);
    w.Key("size");
    w.Int(e.Package->Size);
    w.EndObject();
  }
  w.EndObject();
}

// ---- decoding ----

Status expectObject(const json::Value& v, std::string_view field) {
  if (v.kind != json::Kind::Object) return Fail(json::TypeError(v, "object", field));
  return {};
}

Status decodePackageRef(const json::Value& v, StorePackageRef& out) {
  if (Status s = expectObject(v, "apps.package"); !s) return s;
  return json::DecodeObject(v, {"path", "sha256", "size"}, false,
                            [&](int i, const json::Value& m) -> Status {
                              switch (i) {
                                case 0: return json::DecodeString(m, "apps.package.path", out.Path);
                                case 1:
                                  return json::DecodeString(m, "apps.package.sha256", out.SHA256);
                                default:
                                  return json::DecodeInt64(m, "apps.package.size", out.Size);
                              }
                            });
}

Status decodeEntry(const json::Value& v, StoreEntry& e) {
  if (v.isNull()) return {};
  if (Status s = expectObject(v, "apps"); !s) return s;
  static constexpr std::string_view kPrefix = "apps.";
  auto field = [](std::string_view key) { return std::string(kPrefix) + std::string(key); };
  return json::DecodeObject(
      v,
      {"schema", "id", "packageId", "name", "summary", "category", "version", "author",
       "developer", "architectures", "icon", "detail", "introduction", "package"},
      false, [&](int i, const json::Value& m) -> Status {
        switch (i) {
          case 0: return json::DecodeInt64(m, field("schema"), e.Schema);
          case 1: return json::DecodeString(m, field("id"), e.ID);
          case 2: return json::DecodeString(m, field("packageId"), e.PackageID);
          case 3: return json::DecodeString(m, field("name"), e.Name);
          case 4: return json::DecodeString(m, field("summary"), e.Summary);
          case 5: return json::DecodeString(m, field("category"), e.Category);
          case 6: return json::DecodeString(m, field("version"), e.Version);
          case 7: return json::DecodeString(m, field("author"), e.Author);
          case 8: return json::DecodeString(m, field("developer"), e.Developer);
          case 9:
            if (m.isNull()) {
              e.Architectures.clear();
              return {};
            }
            e.Architectures.clear();
            return json::DecodeStringList(m, field("architectures"), e.Architectures);
          case 10: return json::DecodeString(m, field("icon"), e.Icon);
          case 11: return json::DecodeString(m, field("detail"), e.Detail);
          case 12: return json::DecodeString(m, field("introduction"), e.Introduction);
          default: {
            if (m.isNull()) {
              e.Package.reset();
              return {};
            }
            StorePackageRef ref;
            if (Status s = decodePackageRef(m, ref); !s) return s;
            e.Package = std::move(ref);
            return {};
          }
        }
      });
}

Status decodeApps(const json::Value& v, std::vector<StoreEntry>& apps) {
  apps.clear();
  if (v.isNull()) return {};
  if (v.kind != json::Kind::Array) return Fail(json::TypeError(v, "array", "apps"));
  apps.reserve(v.items.size());
  for (const auto& item : v.items) {
    StoreEntry e;
    if (Status s = decodeEntry(item, e); !s) return Fail(s.error());
    apps.push_back(std::move(e));
  }
  return {};
}

}  // namespace

// ---- rules ----

Status validateStoreText(std::string_view label, std::string_view value, size_t maximum,
                         bool required) {
  std::string_view trimmed = TrimSpace(value);
  if (trimmed.empty()) {
    if (required) return Fail(std::string(label) + " is required");
    return {};
  }
  if (!ValidUTF8(trimmed)) return Fail(std::string(label) + " is not valid UTF-8");
  if (CharCount(trimmed) > maximum) {
    return Fail(std::string(label) + " is longer than " + std::to_string(maximum) +
                " characters");
  }
  return {};
}

Status validateStoreEntry(const StoreEntry& entry) {
  if (!ValidAppID(entry.PackageID)) return Fail("invalid package id " + Quote(entry.PackageID));
  if (Status s = validateStoreText("name", entry.Name, 160, true); !s) return s;
  if (Status s = validateStoreText("version", entry.Version, 80, true); !s) return s;
  if (!entry.Package) return Fail("package reference is required");
  if (!isLowerHexDigest(entry.Package->SHA256)) {
    return Fail("package sha256 must be 64 lowercase hexadecimal characters");
  }
  if (entry.Package->Size <= 0) return Fail("package size must be positive");
  for (const std::string* path : {&entry.Detail, &entry.Icon, &entry.Package->Path}) {
    if (path->empty()) continue;
    if (Result<std::string> clean = CleanPackagePath(*path); !clean) return Fail(clean.error());
  }
  return {};
}

const StoreEntry* findStoreEntry(const std::vector<StoreEntry>& rows, std::string_view id) {
  for (const auto& row : rows) {
    if (row.ID == id) return &row;
  }
  return nullptr;
}

// ---- JSON text ----

std::string encodeStoreIndex(const StoreIndex& index) {
  json::Writer w;
  w.BeginObject();
  w.Key("schema");
  w.Int(index.Schema);
  writeOptional(w, "name", index.Name);
  writeOptional(w, "updatedAt", index.UpdatedAt);
  w.Key("apps");
  w.BeginArray();
  for (const auto& app : index.Apps) writeEntry(w, app);
  w.EndArray();
  w.EndObject();
  return w.str();
}

std::string encodeStoreEntry(const StoreEntry& entry) {
  json::Writer w;
  writeEntry(w, entry);
  return w.str();
}

Result<StoreIndex> decodeStoreIndex(std::string_view data) {
  size_t end = 0;
  Result<json::Value> value = json::ParseFirst(data, &end);
  if (!value) return Fail(value.error());
  json::TrailingCheck trailing = json::CheckTrailing(data, end);
  if (trailing.kind == json::Trailing::Garbage && trailing.error) return Fail(*trailing.error);
  if (trailing.kind != json::Trailing::None) {
    return Fail("invalid character after top-level value");
  }
  StoreIndex index;
  if (value->isNull()) return index;
  if (value->kind != json::Kind::Object) {
    return Fail("cannot decode " + std::string(value->kindName()) + " into the store index");
  }
  Status s = json::DecodeObject(*value, {"schema", "name", "updatedAt", "apps"}, false,
                                [&](int i, const json::Value& m) -> Status {
                                  switch (i) {
                                    case 0: return json::DecodeInt64(m, "schema", index.Schema);
                                    case 1: return json::DecodeString(m, "name", index.Name);
                                    case 2:
                                      return json::DecodeString(m, "updatedAt", index.UpdatedAt);
                                    default: return decodeApps(m, index.Apps);
                                  }
                                });
  if (!s) return Fail(s.error());
  return index;
}

Status writeStoreJSON(const std::string& path, const StoreIndex& index) {
  return replaceFileWithData(path, encodeStoreIndex(index) + "\n");
}

Status writeStoreJSON(const std::string& path, const StoreEntry& entry) {
  return replaceFileWithData(path, encodeStoreEntry(entry) + "\n");
}

std::string formatLocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = text;
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
  return out + text;
}

Result<StoreIndex> ReadStoreIndex(const std::string& indexPath) {
  Result<std::string> data = ReadFile(indexPath);
  if (!data) {
    if (!data.error().IsNotFound()) return Fail(data.error());
    StoreIndex fresh;
    fresh.Schema = 1;
    fresh.Name = std::string(defaultStoreName);
    return fresh;
  }
  Result<StoreIndex> decoded = decodeStoreIndex(*data);
  if (!decoded) return FailWrap("decode " + BaseName(indexPath), decoded.error());
  if (decoded->Schema == 0) decoded->Schema = 1;
  if (decoded->Name.empty()) decoded->Name = std::string(defaultStoreName);
  return decoded;
}

Result<StoreIndexUpdate> updateStoreIndex(const std::string& indexPath, const StoreEntry& entry) {
  Result<StoreIndex> index = ReadStoreIndex(indexPath);
  if (!index) return Fail(index.error());
  return updateStoreIndex(indexPath, std::move(*index), entry);
}

Result<StoreIndexUpdate> updateStoreIndex(const std::string& indexPath, StoreIndex index,
                                          const StoreEntry& entry) {
  StoreIndexUpdate update;
  const StoreEntry* old = findStoreEntry(index.Apps, entry.ID);
  if (old && old->Package) update.PreviousSize = old->Package->Size;

  StoreEntry row = entry;
  row.Package.reset();
  std::vector<StoreEntry> rows;
  rows.reserve(index.Apps.size() + 1);
  for (auto& existing : index.Apps) {
    if (existing.ID == row.ID) {
      rows.push_back(row);
      update.Replaced = true;
    } else {
      rows.push_back(std::move(existing));
    }
  }
  if (!update.Replaced) rows.push_back(std::move(row));
  std::stable_sort(rows.begin(), rows.end(),
                   [](const StoreEntry& a, const StoreEntry& b) { return a.ID < b.ID; });
  index.Apps = std::move(rows);
  index.UpdatedAt = formatLocalTime(std::time(nullptr));

  if (Status s = writeStoreJSON(indexPath, index); !s) return Fail(s.error());
  return update;
}

}  // namespace zpa
