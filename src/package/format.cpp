/*
 * Writes and reads checksums.json. Encoding feeds the record's map, whose keys are already in byte
 * order, through a JSON writer. Reading streams the JSON reader's events into ChecksumListDecoder,
 * a state machine over the outer object and its files object that appends each path and digest to
 * a ChecksumList as they arrive. ReadChecksumList then calls Finish to sort and remove repeats,
 * and DecodeChecksumsFile copies the ordered list into the record's map.
 */
#include "package/format.h"

#include <algorithm>
#include <optional>

#include "codec/json_lexer.h"

namespace zpa {

std::string EncodeChecksumsFile(const checksumsFile& c) {
  json::Writer w;
  w.BeginObject();
  w.Key("algorithm");
  w.String(c.Algorithm);
  w.Key("files");
  w.BeginObject();
  for (const auto& [path, digest] : c.Files) {
    w.Key(path);
    w.String(digest);
  }
  w.EndObject();
  w.EndObject();
  return w.str() + "\n";
}

void ChecksumList::Add(std::string_view path, std::string_view digest) {
  // Path and digest go back to back into one string; Span keeps offsets, not views, so
  // reallocation of text_ as it grows does not invalidate earlier entries.
  files_.push_back({text_.size(), path.size(), digest.size()});
  text_ += path;
  text_ += digest;
}

// A package lists its files in byte order, so the list is usually in order
// already; otherwise it is sorted, and of a path listed twice the later
// digest stays.
void ChecksumList::Finish() {
  auto path = [this](const Span& f) { return std::string_view(text_).substr(f.at, f.pathSize); };
  auto before = [&](const Span& a, const Span& b) { return path(a) < path(b); };
  // Equal neighbours count as out of order, so the early return happens only when paths strictly
  // increase, meaning already sorted with no repeats.
  if (std::adjacent_find(files_.begin(), files_.end(), [&](const Span& a, const Span& b) {
        return !before(a, b);
      }) == files_.end()) {
    return;
  }
  // stable_sort keeps repeated paths in listed order: b:1, c:3, a:x, b:2 becomes a:x, b:1, b:2,
  // c:3, and the loop then replaces b:1 with b:2.
  std::stable_sort(files_.begin(), files_.end(), before);
  std::vector<Span> unique;
  unique.reserve(files_.size());
  for (const Span& f : files_) {
    if (!unique.empty() && path(unique.back()) == path(f)) unique.back() = f;
    else unique.push_back(f);
  }
  files_ = std::move(unique);
}

namespace {

// Decodes checksums.json from the reader's events. The value is an object
// whose "files" member is an object of strings; any other container in it
// is a decoding error, after which the events are only let through, so that
// a later syntax error is still the one reported.
class ChecksumListDecoder {
 public:
  explicit ChecksumListDecoder(ChecksumList& list) : list_(list) {}

  void Null() { value(json::Kind::Null, nullptr); }
  void Bool(bool) { value(json::Kind::Bool, nullptr); }
  void Number(std::string_view) { value(json::Kind::Number, nullptr); }
  void String(std::string& s) { value(json::Kind::String, &s); }
  void Key(std::string& key);
  void BeginObject() { open(json::Kind::Object); }
  void BeginArray() { open(json::Kind::Array); }
  void EndObject() { close(); }
  void EndArray() { close(); }

  std::optional<Error>& failure() { return failure_; }

 private:
  // Top is before the outer object, Record is inside it where keys name fields, and Files is
  // inside the files object where keys are paths.
  enum class At : uint8_t { Top, Record, Files };
  void value(json::Kind kind, std::string* text);
  void open(json::Kind kind);
  void close();
  void typeError(json::Kind kind, std::string_view want, std::string_view field) {
    json::Value v;
    v.kind = kind;
    failure_ = json::TypeError(v, want, field);
  }

  ChecksumList& list_;
  At at_ = At::Top;
  int field_ = -1;  // 0 algorithm, 1 files
  // Set by Key while in Files and used by the next value.
  std::string path_;
  // Once set, every handler returns at once, so the remaining events pass through without effect.
  std::optional<Error> failure_;
};

void ChecksumListDecoder::Key(std::string& key) {
  if (failure_) return;
  if (at_ == At::Files) {
    path_ = std::move(key);
    return;
  }
  field_ = json::MatchField(key, {"algorithm", "files"});
  // An unknown key fails immediately, before its value is read.
  if (field_ < 0) failure_ = Error("unknown field " + Quote(key));
}

void ChecksumListDecoder::value(json::Kind kind, std::string* text) {
  if (failure_) return;
  switch (at_) {
    case At::Top:
      // Only a top-level null is accepted, giving an empty list; "sha256" fails as a string.
      if (kind != json::Kind::Null) {
        json::Value v;
        v.kind = kind;
        failure_ = Error("cannot decode " + std::string(v.KindName()) + " into checksums object");
      }
      return;
    case At::Record:
      // Null leaves the field as it was: algorithm "a" followed by algorithm null keeps "a".
      if (kind == json::Kind::Null) return;
      if (field_ == 1) return typeError(kind, "object", "files");
      if (kind != json::Kind::String) return typeError(kind, "string", "algorithm");
      list_.Algorithm = std::move(*text);
      return;
    case At::Files:
      // A null digest is kept as an empty digest, so a path with null still counts as a file.
      if (kind == json::Kind::String) return list_.Add(path_, *text);
      if (kind == json::Kind::Null) return list_.Add(path_, "");
      return typeError(kind, "string", "files");
  }
}

void ChecksumListDecoder::open(json::Kind kind) {
  if (failure_) return;
  if (kind == json::Kind::Object && at_ == At::Top) {
    at_ = At::Record;
  } else if (kind == json::Kind::Object && at_ == At::Record && field_ == 1) {
    at_ = At::Files;
  } else {
    // Any other container is passed to value as a value of its kind, which records a type error
    // or, at Top, a decoding error.
    value(kind, nullptr);
  }
}

void ChecksumListDecoder::close() {
  if (failure_) return;
  // After a failure this is skipped, so nesting the decoder never entered cannot unbalance at_.
  at_ = at_ == At::Files ? At::Record : At::Top;
}

}  // namespace

Result<ChecksumList> ReadChecksumList(std::string_view data, size_t* end) {
  json::Lexer lex(data, 0);
  // Input where the lexer is already at its end fails with "EOF".
  if (lex.AtEnd()) return Fail("EOF");
  ChecksumList list;
  list.Reserve(data.size());
  ChecksumListDecoder decoder(list);
  // A syntax error from the reader wins over the decoder's recorded failure, since the decoder
  // kept consuming events after failing.
  if (std::optional<Error> e = json::ReadValue(lex, decoder)) return Fail(std::move(*e));
  if (decoder.failure()) return Fail(std::move(*decoder.failure()));
  // *end is written only on success.
  if (end) *end = lex.Pos();
  list.Finish();
  return list;
}

Result<checksumsFile> DecodeChecksumsFile(std::string_view data, size_t* end) {
  auto list = ReadChecksumList(data, end);
  if (!list) return Fail(list.error());
  checksumsFile c{std::move(list->Algorithm), {}};
  for (size_t i = 0; i < list->Size(); ++i) {
    auto [path, digest] = (*list)[i];
    // The list is already sorted and unique, so each hinted insert at the end takes amortized
    // constant time.
    c.Files.emplace_hint(c.Files.end(), path, digest);
  }
  return c;
}

}  // namespace zpa
