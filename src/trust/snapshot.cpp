/*
 * Reads and writes a store's signed snapshot. It has two document kinds: a top document with
 * version, signing and expiry times, bin count and files, and per-bin documents listing apps and
 * their files. Parsing goes from document, to members for exact field sets, to typed helpers such
 * as integer, text and decodeFiles, and each message names the field's place. Apps are spread over
 * bins by the leading bits of the SHA-256 of their store id, and BinName, BinPath and BinOfPath
 * convert between bin numbers and file names. UTC times are parsed strictly enough that formatting
 * them back yields the same text.
 */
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

// The order here is the slot order members fills, so in ParseSnapshot fields[0] is schema and
// fields[5] is files.
constexpr std::string_view kTopFields[] = {"schema",  "version", "signedAt",
                                           "expires", "bins",    "files"};
constexpr std::string_view kBinFields[] = {"schema", "bin", "apps"};
constexpr std::string_view kAppFields[] = {"id", "files"};
constexpr std::string_view kFileFields[] = {"path", "size", "sha256"};

// The members of an object by the exact names in `fields` (slot i for
// fields[i]); an unknown key, a key given twice or a missing one is refused.
template <size_t N>
Status members(const Value& v, std::string_view what, const std::string_view (&fields)[N],
               const Value* (&out)[N]) {
  // The type is checked first so that the message names the kind actually found.
  if (v.kind != Kind::Object) {
    return Fail(std::string(what) + " must be an object, not " + std::string(v.KindName()));
  }
  Result<std::vector<bool>> given =
      json::DecodeFields(v, what, fields, {}, [&](size_t i, const Value& member) -> Status {
        // The slots point into v, which must outlive them.
        out[i] = &member;
        return {};
      });
  if (!given) return Fail(given.error());
  return {};
}

Result<int64_t> integer(const Value& v, std::string_view what) {
  // A number AsInt64 cannot give as int64_t fails with its literal text quoted, so the reader sees
  // what was written.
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

// `what` names the file's place ("files[0]", "apps[2].files[0]").
Result<SnapshotFile> decodeFile(const Value& v, const std::string& what) {
  const Value* fields[std::size(kFileFields)];
  if (Status s = members(v, what, kFileFields, fields); !s) return Fail(s.error());
  // Once the path is checked, later messages are named by the path rather than the position, as in
  // "a/b: size must not be negative".
  SnapshotFile file;
  Result<std::string> path = text(*fields[0], what + ".path");
  if (!path) return Fail(path.error());
  if (Status s = CheckSnapshotPath(*path); !s) return FailWrap(what + ".path", s.error());
  file.Path = std::move(*path);
  Result<int64_t> size = integer(*fields[1], file.Path + ": size");
  if (!size) return Fail(size.error());
  // A size of zero is accepted.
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

// The array `v` of files, each listed once in it; `what` names the array.
Status decodeFiles(const Value& v, const std::string& what, std::vector<SnapshotFile>& out,
                   std::set<std::string>& seen) {
  // seen belongs to the caller so it can span arrays. ParseSnapshot passes one set and
  // ParseSnapshotBin a fresh set per app, so the same path may appear under two apps of one bin.
  if (v.kind != Kind::Array) {
    return Fail(what + " must be an array, not " + std::string(v.KindName()));
  }
  out.reserve(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) {
    Result<SnapshotFile> file = decodeFile(v.items[i], what + "[" + std::to_string(i) + "]");
    if (!file) return Fail(file.error());
    if (!seen.insert(file->Path).second) return Fail(file->Path + " is listed twice");
    out.push_back(std::move(*file));
  }
  return {};
}

// The root object of a document, with nothing after it.
Result<Value> document(std::string_view data) {
  // The cap applies before parsing, so an oversized document is never parsed at all.
  if (data.size() > kSnapshotMax) {
    return Fail("larger than " + std::to_string(kSnapshotMax) + " bytes");
  }
  size_t end = 0;
  Result<Value> root = json::ParseFirst(data, &end);
  if (!root) return Fail(root.error());
  if (json::TrailingCheck rest = json::CheckTrailing(data, end);
      rest.kind != json::Trailing::None) {
    // A parse error found in the trailing text is reported in preference to the generic message.
    if (rest.error) return Fail(*rest.error);
    return Fail("a second value follows the snapshot");
  }
  return root;
}

Status checkSchema(const Value& v) {
  Result<int64_t> schema = integer(v, "schema");
  if (!schema) return Fail(schema.error());
  // The earlier single-file form gets the message about signing again rather than the
  // unsupported-schema one.
  if (*schema == kSingleFileSnapshotSchema) return Fail(SingleFileSnapshotLine());
  if (*schema != kSnapshotSchema) {
    return Fail("schema " + std::to_string(*schema) + " is not supported (only " +
                std::to_string(kSnapshotSchema) + ")");
  }
  return {};
}

Result<std::string> utcField(const Value& v, std::string_view what) {
  Result<std::string> t = text(v, what);
  if (!t) return Fail(t.error());
  // The text is kept as given. ParseUTC only validates it, and because ParseUTC accepts only text
  // that formats back identically, the stored text is canonical.
  if (Result<std::time_t> parsed = ParseUTC(*t); !parsed) return FailWrap(what, parsed.error());
  return t;
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Assumes digits has approved s. ParseUTC's parts have at most four digits, so the int cannot
// overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

void writeFiles(json::Writer& w, const std::vector<SnapshotFile>& files) {
  w.BeginArray();
  for (const SnapshotFile& file : files) {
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
}

}  // namespace

std::string SingleFileSnapshotLine() {
  return "written in the earlier form that lists every file in one (schema 1), which is no "
         "longer read: sign the store again (zpapack catalog sign)";
}

Status CheckSnapshotPath(std::string_view path) {
  if (path.empty()) return Fail("a path must not be empty");
  if (path.size() > kSnapshotPathMax) {
    return Fail("a path must be at most " + std::to_string(kSnapshotPathMax) + " bytes");
  }
  if (!ValidUTF8(path)) return Fail(Quote(path) + " is not valid UTF-8");
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return Fail(Quote(path) + " holds a control character");
  }
  // Each slash-separated element is then checked: "a//b", "./a", "a/.." and a trailing "a/" all
  // fail on an empty, "." or ".." element.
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
  // The snapshot and its signature cannot list themselves.
  if (path == kSnapshotPath || path == kSnapshotSignaturePath) {
    return Fail(Quote(path) + " is the snapshot itself");
  }
  return {};
}

Result<StoreSnapshot> ParseSnapshot(std::string_view data) {
  Result<Value> root = document(data);
  if (!root) return Fail(root.error());
  const Value* fields[std::size(kTopFields)];
  // This scan runs before members because the earlier form's other fields would fail as unknown
  // members, hiding the real reason.
  if (root->kind == Kind::Object) {
    // The earlier form is told by its schema alone, whatever else it holds.
    for (const auto& [key, value] : root->members) {
      if (key == "schema" && value.kind == Kind::Number &&
          value.AsInt64() == kSingleFileSnapshotSchema) {
        return Fail(SingleFileSnapshotLine());
      }
    }
  }
  if (Status s = members(*root, "snapshot", kTopFields, fields); !s) return Fail(s.error());

  StoreSnapshot snapshot;
  if (Status s = checkSchema(*fields[0]); !s) return Fail(s.error());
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
  // Both times have passed utcField, so ParseUTC succeeds on each; equal times are accepted.
  if (*ParseUTC(snapshot.Expires) < *ParseUTC(snapshot.SignedAt)) {
    return Fail("expires " + snapshot.Expires + " is before signedAt " + snapshot.SignedAt);
  }
  Result<int64_t> bins = integer(*fields[4], "bins");
  if (!bins) return Fail(bins.error());
  if (*bins != kSnapshotBins) {
    return Fail("bins " + std::to_string(*bins) + " is not supported (only " +
                std::to_string(kSnapshotBins) + ")");
  }
  std::set<std::string> seen;
  if (Status s = decodeFiles(*fields[5], "files", snapshot.Files, seen); !s) {
    return Fail(s.error());
  }
  return snapshot;
}

// bin is the number of the file being read. The document must name the same bin and hold only apps
// whose id hashes to it.
Result<SnapshotBin> ParseSnapshotBin(std::string_view data, int bin) {
  Result<Value> root = document(data);
  if (!root) return Fail(root.error());
  const Value* fields[std::size(kBinFields)];
  if (Status s = members(*root, "bin", kBinFields, fields); !s) return Fail(s.error());
  if (Status s = checkSchema(*fields[0]); !s) return Fail(s.error());
  SnapshotBin out;
  out.Bin = bin;
  Result<std::string> name = text(*fields[1], "bin");
  if (!name) return Fail(name.error());
  if (*name != BinName(bin)) {
    return Fail("bin " + Quote(*name) + " is in the file of bin " + Quote(BinName(bin)));
  }
  const Value& apps = *fields[2];
  if (apps.kind != Kind::Array) {
    return Fail("apps must be an array, not " + std::string(apps.KindName()));
  }
  out.Apps.reserve(apps.items.size());
  for (size_t i = 0; i < apps.items.size(); ++i) {
    const std::string what = "apps[" + std::to_string(i) + "]";
    const Value* app[std::size(kAppFields)];
    if (Status s = members(apps.items[i], what, kAppFields, app); !s) return Fail(s.error());
    Result<std::string> id = text(*app[0], what + ".id");
    if (!id) return Fail(id.error());
    // An app sitting in another bin's file is refused with the name of the bin it belongs in.
    if (BinOf(*id) != bin) {
      return Fail(what + ".id " + Quote(*id) + " belongs in bin " + BinName(BinOf(*id)));
    }
    SnapshotApp entry;
    entry.ID = std::move(*id);
    std::set<std::string> seen;
    if (Status s = decodeFiles(*app[1], what + ".files", entry.Files, seen); !s) {
      return Fail(s.error());
    }
    for (const SnapshotFile& file : entry.Files) {
      // A trust file is refused whatever app lists it.
      if (file.Path.starts_with(std::string(kTrustDir) + "/")) {
        return Fail(Quote(file.Path) + " is a trust file, which a bin does not list");
      }
    }
    out.Apps.push_back(std::move(entry));
  }
  return out;
}

// Reads only schema and version from a snapshot without decoding the rest. Values of another type,
// or numbers IntegerLiteral rejects, are skipped and leave head's defaults. Reading stops at the
// top object's closing brace, and text after it is not examined.
Result<SnapshotHead> PeekSnapshot(std::string_view data) {
  json::Lexer lex(data, 0);
  if (lex.Next() != json::Token::BeginObject) return Fail("not a JSON object");
  SnapshotHead head;
  for (;;) {
    json::Token t = lex.Next();
    if (t == json::Token::EndObject) break;
    // After the first member each key follows a comma, which is consumed here.
    if (t == json::Token::Comma) t = lex.Next();
    if (t != json::Token::String)
      return Fail(lex.Unexpected("looking for beginning of object key string"));
    const std::string key = lex.Text();
    if (lex.Next() != json::Token::Colon) return Fail(lex.Unexpected("after object key"));
    t = lex.Next();
    if ((key == "schema" || key == "version") && t == json::Token::Number) {
      if (std::optional<int64_t> n = json::IntegerLiteral(lex.Literal())) {
        (key == "schema" ? head.Schema : head.Version) = *n;
      }
      continue;
    }
    // Any other value is skipped, however deep.
    int depth = 0;
    // A scalar leaves depth at 0 and ends after its one token. An array or object raises depth at
    // its opening token and ends at the token that brings it back to 0, so for [1,[2]] the loop
    // reads seven tokens.
    for (;;) {
      if (t == json::Token::BeginArray || t == json::Token::BeginObject) ++depth;
      if (t == json::Token::EndArray || t == json::Token::EndObject) --depth;
      // Reaching End or Error before depth returns to 0 means the value is cut short or malformed.
      if (t == json::Token::Error || t == json::Token::End) {
        return Fail(lex.Failure("in a value"));
      }
      if (depth == 0) break;
      t = lex.Next();
    }
  }
  return head;
}

// Takes the snapshot by value so it can sort the copy's files by path. SnapshotBinText, below,
// writes apps in the order given.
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
  w.Key("bins");
  w.Int(snapshot.Bins);
  w.Key("files");
  writeFiles(w, snapshot.Files);
  w.EndObject();
  return w.str() + "\n";
}

std::string SnapshotBinText(const SnapshotBin& bin) {
  json::Writer w;
  w.BeginObject();
  w.Key("schema");
  w.Int(bin.Schema);
  w.Key("bin");
  w.String(BinName(bin.Bin));
  w.Key("apps");
  w.BeginArray();
  for (const SnapshotApp& app : bin.Apps) {
    w.BeginObject();
    w.Key("id");
    w.String(app.ID);
    w.Key("files");
    writeFiles(w, app.Files);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.str() + "\n";
}

int BinOf(std::string_view storeID) {
  // Uses the first 10 bits of the digest, a value from 0 to 1023. Leading bytes 0xab and 0xc0 give
  // 171 << 2 | 192 >> 6 = 684 | 3 = 687.
  const Digest digest = Sha256Of(storeID);
  return (static_cast<int>(digest[0]) << 2) | (static_cast<int>(digest[1]) >> 6);
}

std::string BinName(int bin) {
  char out[8];
  // Masking to 12 bits keeps the name to three hexadecimal digits: 687 is written "2af" and 5 is
  // written "005".
  std::snprintf(out, sizeof out, "%03x", bin & 0xfff);
  return out;
}

std::string BinPath(int bin) {
  return std::string(kSnapshotBinsDir) + "/" + BinName(bin) + ".json";
}

int BinOfPath(std::string_view path) {
  const std::string_view dir = kSnapshotBinsDir;
  // The length is the directory, a slash, three digits and ".json". Only lower-case digits parse,
  // so a path ending in "2af.json" gives 687. Any other shape, or a number not below
  // kSnapshotBins, gives -1.
  if (path.size() != dir.size() + 1 + 3 + 5 || !path.starts_with(dir) || path[dir.size()] != '/' ||
      !path.ends_with(".json")) {
    return -1;
  }
  int bin = 0;
  for (char c : path.substr(dir.size() + 1, 3)) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return -1;
    bin = bin * 16 + v;
  }
  return bin < kSnapshotBins ? bin : -1;
}

std::string FormatUTC(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[64];
  // The fixed widths give the 20-character shape ParseUTC requires for four-digit years.
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

Result<std::time_t> ParseUTC(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  auto bad = [&] {
    return Fail(Quote(text) + " is not a UTC time such as \"2026-12-17T18:00:00Z\"");
  };
  // The positions are fixed, so a missing leading zero or a fractional second shifts the length or
  // a separator and fails.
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
  // Range checks come before timegm; a 31st in a 30-day month passes here and is caught by the
  // round trip below.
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
  // Two to twelve characters leave at most 11 count digits, which the loop's overflow remark
  // depends on.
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
  // "0d" and its kind are refused as no lifetime at all.
  if (n == 0) return Fail(Quote(text) + ": a snapshot must stay valid for some time");
  // Dividing the maximum by the unit tests the bound without computing n * unit, which could
  // overflow. For "12h", n is 12 and unit is 3600, so the result is 43200 seconds.
  if (n > kSnapshotLifetimeMax / unit) {
    return Fail(Quote(text) + " is longer than " + std::to_string(kSnapshotLifetimeMax / kDay) +
                " days");
  }
  return n * unit;
}

}  // namespace zpa
