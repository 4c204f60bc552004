#include "trust/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "codec/json.h"
#include "codec/json_fields.h"
#include "codec/sha256.h"
#include "core/text.h"
#include "store/layout.h"

namespace zpa {

namespace {

using json::Kind;
using json::Value;

constexpr std::string_view kTopFields[] = {"schema", "version", "signedAt", "expires", "files"};
constexpr std::string_view kFileFields[] = {"path", "size", "sha256"};

// The members of an object by the exact names in `fields` (slot i for
// fields[i]); an unknown key, a key given twice or a missing one is refused.
template <size_t N>
Status members(const Value& v, std::string_view what, const std::string_view (&fields)[N],
               const Value* (&out)[N]) {
  if (v.kind != Kind::Object) {
    return Fail(std::string(what) + " must be an object, not " + std::string(v.KindName()));
  }
  Result<std::vector<bool>> given =
      json::DecodeFields(v, what, fields, {}, [&](size_t i, const Value& member) -> Status {
        out[i] = &member;
        return {};
      });
  if (!given) return Fail(given.error());
  return {};
}

Result<int64_t> integer(const Value& v, std::string_view what) {
  if (v.kind == Kind::Number) {
    if (std::optional<int64_t> n = v.AsInt64()) return *n;
  }
  return Fail(std::string(what) + " must be a whole number, not " +
              (v.kind == Kind::Number ? v.text : std::string(v.KindName())));
}

Result<std::string> text(const Value& v, std::string_view what) {
  if (v.kind != Kind::String) {
    return Fail(std::string(what) + " must be a string, not " + std::string(v.KindName()));
  }
  return v.text;
}

Result<SnapshotFile> decodeFile(const Value& v, size_t index) {
  const std::string what = "files[" + std::to_string(index) + "]";
  const Value* fields[std::size(kFileFields)];
  if (Status s = members(v, what, kFileFields, fields); !s) return Fail(s.error());
  SnapshotFile file;
  Result<std::string> path = text(*fields[0], what + ".path");
  if (!path) return Fail(path.error());
  if (Status s = CheckSnapshotPath(*path); !s) return FailWrap(what + ".path", s.error());
  file.Path = std::move(*path);
  Result<int64_t> size = integer(*fields[1], file.Path + ": size");
  if (!size) return Fail(size.error());
  if (*size < 0) return Fail(file.Path + ": size must not be negative");
  file.Size = *size;
  Result<std::string> digest = text(*fields[2], file.Path + ": sha256");
  if (!digest) return Fail(digest.error());
  if (!IsDigestText(*digest)) {
    return Fail(file.Path + ": sha256 must be 64 lowercase hexadecimal digits");
  }
  file.SHA256 = std::move(*digest);
  return file;
}

Result<std::string> utcField(const Value& v, std::string_view what) {
  Result<std::string> t = text(v, what);
  if (!t) return Fail(t.error());
  if (Result<std::time_t> parsed = ParseUTC(*t); !parsed) return FailWrap(what, parsed.error());
  return t;
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

Status CheckSnapshotPath(std::string_view path) {
  if (path.empty()) return Fail("a path must not be empty");
  if (path.size() > kSnapshotPathMax) {
    return Fail("a path must be at most " + std::to_string(kSnapshotPathMax) + " bytes");
  }
  if (!ValidUTF8(path)) return Fail(Quote(path) + " is not valid UTF-8");
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return Fail(Quote(path) + " holds a control character");
  }
  if (path.front() == '/') return Fail(Quote(path) + " must be relative");
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") {
      return Fail(Quote(path) + " must be clean: no empty, \".\" or \"..\" element");
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (path == kSnapshotPath || path == kSnapshotSignaturePath) {
    return Fail(Quote(path) + " is the snapshot itself");
  }
  return {};
}

Result<StoreSnapshot> ParseSnapshot(std::string_view data) {
  if (data.size() > kSnapshotMax) {
    return Fail("larger than " + std::to_string(kSnapshotMax) + " bytes");
  }
  size_t end = 0;
  Result<Value> root = json::ParseFirst(data, &end);
  if (!root) return Fail(root.error());
  if (json::TrailingCheck rest = json::CheckTrailing(data, end);
      rest.kind != json::Trailing::None) {
    if (rest.error) return Fail(*rest.error);
    return Fail("a second value follows the snapshot");
  }
  const Value* fields[std::size(kTopFields)];
  if (Status s = members(*root, "snapshot", kTopFields, fields); !s) return Fail(s.error());

  StoreSnapshot snapshot;
  Result<int64_t> schema = integer(*fields[0], "schema");
  if (!schema) return Fail(schema.error());
  if (*schema != kSnapshotSchema) {
    return Fail("schema " + std::to_string(*schema) + " is not supported (only " +
                std::to_string(kSnapshotSchema) + ")");
  }
  snapshot.Schema = *schema;
  Result<int64_t> version = integer(*fields[1], "version");
  if (!version) return Fail(version.error());
  if (*version < 1) return Fail("version must be at least 1");
  snapshot.Version = *version;
  Result<std::string> signedAt = utcField(*fields[2], "signedAt");
  if (!signedAt) return Fail(signedAt.error());
  snapshot.SignedAt = std::move(*signedAt);
  Result<std::string> expires = utcField(*fields[3], "expires");
  if (!expires) return Fail(expires.error());
  snapshot.Expires = std::move(*expires);
  if (*ParseUTC(snapshot.Expires) < *ParseUTC(snapshot.SignedAt)) {
    return Fail("expires " + snapshot.Expires + " is before signedAt " + snapshot.SignedAt);
  }

  const Value& files = *fields[4];
  if (files.kind != Kind::Array) {
    return Fail("files must be an array, not " + std::string(files.KindName()));
  }
  std::set<std::string_view> seen;
  snapshot.Files.reserve(files.items.size());
  for (size_t i = 0; i < files.items.size(); ++i) {
    Result<SnapshotFile> file = decodeFile(files.items[i], i);
    if (!file) return Fail(file.error());
    snapshot.Files.push_back(std::move(*file));
  }
  for (const SnapshotFile& file : snapshot.Files) {
    if (!seen.insert(file.Path).second) return Fail(file.Path + " is listed twice");
  }
  return snapshot;
}

std::string SnapshotText(StoreSnapshot snapshot) {
  std::sort(snapshot.Files.begin(), snapshot.Files.end(),
            [](const SnapshotFile& a, const SnapshotFile& b) { return a.Path < b.Path; });
  json::Writer w;
  w.BeginObject();
  w.Key("schema");
  w.Int(snapshot.Schema);
  w.Key("version");
  w.Int(snapshot.Version);
  w.Key("signedAt");
  w.String(snapshot.SignedAt);
  w.Key("expires");
  w.String(snapshot.Expires);
  w.Key("files");
  w.BeginArray();
  for (const SnapshotFile& file : snapshot.Files) {
    w.BeginObject();
    w.Key("path");
    w.String(file.Path);
    w.Key("size");
    w.Int(file.Size);
    w.Key("sha256");
    w.String(file.SHA256);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.str() + "\n";
}

std::string FormatUTC(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

Result<std::time_t> ParseUTC(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  auto bad = [&] {
    return Fail(Quote(text) + " is not a UTC time such as \"2026-12-17T18:00:00Z\"");
  };
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return bad();
  }
  const std::string_view parts[] = {text.substr(0, 4),  text.substr(5, 2),  text.substr(8, 2),
                                    text.substr(11, 2), text.substr(14, 2), text.substr(17, 2)};
  for (std::string_view part : parts) {
    if (!digits(part)) return bad();
  }
  std::tm tm{};
  tm.tm_year = number(parts[0]) - 1900;
  tm.tm_mon = number(parts[1]) - 1;
  tm.tm_mday = number(parts[2]);
  tm.tm_hour = number(parts[3]);
  tm.tm_min = number(parts[4]);
  tm.tm_sec = number(parts[5]);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 59) {
    return bad();
  }
  const std::time_t t = timegm(&tm);
  // A day past the end of its month comes back as another day.
  if (FormatUTC(t) != text) return bad();
  return t;
}

Result<int64_t> ParseSnapshotLifetime(std::string_view text) {
  auto bad = [&] {
    return Fail(Quote(text) +
                " is not a lifetime: give a number followed by s, m, h, d or w "
                "(for example 30d or 12h)");
  };
  if (text.size() < 2 || text.size() > 12) return bad();
  const std::string_view count = text.substr(0, text.size() - 1);
  if (!digits(count)) return bad();
  int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 60 * 60; break;
    case 'd': unit = kDay; break;
    case 'w': unit = 7 * kDay; break;
    default: return bad();
  }
  int64_t n = 0;
  for (char c : count) {
    n = n * 10 + (c - '0');  // at most 11 digits: no overflow
  }
  if (n == 0) return Fail(Quote(text) + ": a snapshot must stay valid for some time");
  if (n > kSnapshotLifetimeMax / unit) {
    return Fail(Quote(text) + " is longer than " + std::to_string(kSnapshotLifetimeMax / kDay) +
                " days");
  }
  return n * unit;
}

}  // namespace zpa
