#include "store/index.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "codec/json.h"
#include "codec/json_lexer.h"
#include "codec/sha256.h"
#include "core/text.h"
#include "io/file_stream.h"
#include "io/files.h"
#include "io/whole_file.h"
#include "manifest/parse.h"
#include "manifest/paths.h"

namespace zpa {

namespace {

// ---- the records' tables: each key with its member, in record order ----

using EntryMember =
    std::variant<int64_t StoreEntry::*, std::string StoreEntry::*,
                 std::vector<std::string> StoreEntry::*, std::optional<StorePackageRef> StoreEntry::*>;

struct EntryField {
  std::string_view key;
  std::string_view label;  // how decoding errors name it
  EntryMember member;
  bool always = false;     // written even when empty
};

const EntryField kEntryFields[] = {
    {"schema", "apps.schema", &StoreEntry::Schema, true},
    {"id", "apps.id", &StoreEntry::ID, true},
    {"packageId", "apps.packageId", &StoreEntry::PackageID, true},
    {"name", "apps.name", &StoreEntry::Name, true},
    {"summary", "apps.summary", &StoreEntry::Summary},
    {"category", "apps.category", &StoreEntry::Category},
    {"version", "apps.version", &StoreEntry::Version, true},
    {"author", "apps.author", &StoreEntry::Author},
    {"developer", "apps.developer", &StoreEntry::Developer},
    {"architectures", "apps.architectures", &StoreEntry::Architectures},
    {"icon", "apps.icon", &StoreEntry::Icon},
    {"detail", "apps.detail", &StoreEntry::Detail},
    {"introduction", "apps.introduction", &StoreEntry::Introduction},
    {"package", "apps.package", &StoreEntry::Package},
};

struct PackageField {
  std::string_view key;
  std::string_view label;
  std::variant<std::string StorePackageRef::*, int64_t StorePackageRef::*> member;
};

const PackageField kPackageFields[] = {
    {"path", "apps.package.path", &StorePackageRef::Path},
    {"sha256", "apps.package.sha256", &StorePackageRef::SHA256},
    {"size", "apps.package.size", &StorePackageRef::Size},
};

using IndexMember = std::variant<int64_t StoreIndex::*, std::string StoreIndex::*,
                                 std::vector<StoreEntry> StoreIndex::*>;

struct IndexField {
  std::string_view key;
  IndexMember member;
  bool always = false;
};

constexpr IndexField kIndexFields[] = {
    {"schema", &StoreIndex::Schema, true},
    {"name", &StoreIndex::Name},
    {"updatedAt", &StoreIndex::UpdatedAt},
    {"apps", &StoreIndex::Apps, true},
};
// The rows come last, so that the fields before them can be written first.
static_assert(std::holds_alternative<std::vector<StoreEntry> StoreIndex::*>(
    std::end(kIndexFields)[-1].member));

// ---- encoding ----

template <typename Record>
void writeMember(json::Writer& w, std::string_view key, const Record& r, int64_t Record::*m, bool) {
  w.Key(key);
  w.Int(r.*m);
}

template <typename Record>
void writeMember(json::Writer& w, std::string_view key, const Record& r, std::string Record::*m,
                 bool always) {
  if (always) {
    w.Key(key);
    w.String(r.*m);
  } else {
    w.OptionalString(key, r.*m);
  }
}

void writeMember(json::Writer& w, std::string_view key, const StoreEntry& e,
                 std::vector<std::string> StoreEntry::*m, bool) {
  w.OptionalStringList(key, e.*m);
}

void writeMember(json::Writer& w, std::string_view key, const StoreEntry& e,
                 std::optional<StorePackageRef> StoreEntry::*m, bool) {
  if (!(e.*m)) return;
  w.Key(key);
  w.BeginObject();
  for (const PackageField& f : kPackageFields) {
    std::visit([&](auto member) { writeMember(w, f.key, *(e.*m), member, true); }, f.member);
  }
  w.EndObject();
}

void writeEntry(json::Writer& w, const StoreEntry& e) {
  w.BeginObject();
  for (const EntryField& f : kEntryFields) {
    std::visit([&](auto member) { writeMember(w, f.key, e, member, f.always); }, f.member);
  }
  w.EndObject();
}

using TextSink = std::function<Status(std::string_view)>;

// The name of a new store file's temporary file begins with this.
std::string stagePrefix(const std::string& path) { return "." + BaseName(path) + "."; }

// Writes index.json to a sink a row at a time, in pieces of about a
// megabyte, never holding its whole text.
class IndexWriter {
 public:
  // Writes the fields before the rows; `head`'s own rows are not written.
  IndexWriter(const StoreIndex& head, TextSink sink) : sink_(std::move(sink)) {
    w_.BeginObject();
    for (const IndexField& f : kIndexFields) {
      std::visit(
          [&](auto member) {
            using Member = decltype(member);
            if constexpr (std::is_same_v<Member, std::vector<StoreEntry> StoreIndex::*>) {
              w_.Key(f.key);
              w_.BeginArray();
            } else {
              writeMember(w_, f.key, head, member, f.always);
            }
          },
          f.member);
    }
  }

  Status Row(const StoreEntry& row) {
    writeEntry(w_, row);
    if (w_.str().size() < kPiece) return {};
    Status s = sink_(w_.str());
    w_.ClearText();
    return s;
  }

  // The end of the rows and of the object, and a final line feed.
  Status Finish() {
    w_.EndArray();
    w_.EndObject();
    return sink_(w_.str() + "\n");
  }

 private:
  static constexpr size_t kPiece = 1 << 20;
  json::Writer w_;
  TextSink sink_;
};

Status writeIndex(const StoreIndex& index, TextSink sink) {
  IndexWriter out(index, std::move(sink));
  for (const StoreEntry& app : index.Apps) {
    if (Status s = out.Row(app); !s) return s;
  }
  return out.Finish();
}

// ---- decoding ----

// Where a decoder hands the rows of an index it does not keep.
class IndexRows {
 public:
  virtual ~IndexRows() = default;
  // The fields before the rows, once the rows begin. False stops decoding.
  virtual bool Head(const StoreIndex& head) = 0;
  // One whole row, whose memory is reused for the next. False stops decoding.
  virtual bool Row(const StoreEntry& row) = 0;
};

// Decodes index.json straight from the reader's events into the records.
// The first decoding error is kept and the rest of the document is only
// checked, so that a syntax error anywhere is reported first.
//
// Given `rows`, it keeps one row at a time and hands each to it; it then
// stops (`stopped`) at whatever that cannot follow: fields of the index after
// its rows, or a null row. The rest is then only checked.
class IndexDecoder {
 public:
  explicit IndexDecoder(StoreIndex& index, IndexRows* rows = nullptr)
      : index_(index), rows_(rows) {}

  void Null() { value(json::Kind::Null); }
  void Bool(bool) { value(json::Kind::Bool); }
  void Number(std::string_view literal) {
    literal_ = literal;
    value(json::Kind::Number);
  }
  void String(std::string& s) {
    text_ = &s;
    value(json::Kind::String);
  }
  void BeginObject() { value(json::Kind::Object); }
  void BeginArray() { value(json::Kind::Array); }
  void EndObject() { end(); }
  void EndArray() { end(); }
  void Key(std::string& k) {
    if (halted() || skip_ > 0) return;
    switch (frames_.empty() ? Frame::Skip : frames_.back()) {
      case Frame::Index: field_ = json::MatchKey(k, kIndexFields); break;
      case Frame::Entry: field_ = json::MatchKey(k, kEntryFields); break;
      case Frame::Package: field_ = json::MatchKey(k, kPackageFields); break;
      default: break;
    }
  }

  std::optional<Error> error;
  bool stopped = false;

 private:
  enum class Frame : uint8_t { Index, Apps, Entry, Architectures, Package, Skip };

  static bool container(json::Kind kind) {
    return kind == json::Kind::Array || kind == json::Kind::Object;
  }
  static std::string_view KindName(json::Kind kind) {
    json::Value v;
    v.kind = kind;
    return v.KindName();
  }

  bool halted() const { return error || stopped; }

  void end() {
    if (halted()) return;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    const Frame done = frames_.back();
    frames_.pop_back();
    if (done == Frame::Entry && rows_ && !rows_->Row(index_.Apps.back())) stopped = true;
  }

  // A value the records do not take: skipped, with what it holds.
  void ignore(json::Kind kind) {
    if (container(kind)) skip_ = 1;
  }
  void fail(Error e) { error = std::move(e); }
  void typeError(json::Kind kind, std::string_view want, std::string_view label) {
    fail(Error("cannot decode " + std::string(KindName(kind)) + " into " + std::string(want) +
               " field " + Quote(label)));
  }
  void push(Frame f) { frames_.push_back(f); }

  void value(json::Kind kind) {
    if (halted()) return;
    if (skip_ > 0) {
      if (container(kind)) ++skip_;
      return;
    }
    if (frames_.empty()) return top(kind);
    switch (frames_.back()) {
      case Frame::Index: return indexField(kind);
      case Frame::Apps: return appsItem(kind);
      case Frame::Entry: return entryField(kind);
      case Frame::Architectures: return architecture(kind);
      case Frame::Package: return packageField(kind);
      case Frame::Skip: return ignore(kind);
    }
  }

  void top(json::Kind kind) {
    if (kind == json::Kind::Object) return push(Frame::Index);
    if (kind == json::Kind::Null) return;
    fail(Error("cannot decode " + std::string(KindName(kind)) + " into the store index"));
    // The rest is only checked.
    push(Frame::Skip);
  }

  void decodeText(json::Kind kind, std::string_view label, std::string& out) {
    // A reused row keeps its strings' memory.
    if (kind == json::Kind::String && rows_) out.assign(*text_);
    else if (kind == json::Kind::String) out = std::move(*text_);
    else if (kind != json::Kind::Null) typeError(kind, "string", label);
  }

  void decodeInt(json::Kind kind, std::string_view label, int64_t& out) {
    if (kind == json::Kind::Null) return;
    if (kind != json::Kind::Number) return typeError(kind, "integer", label);
    const char* first = literal_.data();
    const char* last = first + literal_.size();
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (literal_.find_first_of(".eE") != std::string_view::npos || ec != std::errc() ||
        ptr != last) {
      fail(Error("cannot decode number " + std::string(literal_) + " into integer field " +
                 Quote(label)));
    }
  }

  void indexField(json::Kind kind) {
    if (field_ < 0) return ignore(kind);
    if (rowsBegun_) {
      // A field after the rows: the head was handed on without it.
      stopped = true;
      return;
    }
    const IndexField& f = kIndexFields[field_];
    if (auto m = std::get_if<int64_t StoreIndex::*>(&f.member)) {
      return decodeInt(kind, f.key, index_.**m);
    }
    if (auto m = std::get_if<std::string StoreIndex::*>(&f.member)) {
      return decodeText(kind, f.key, index_.**m);
    }
    if (kind == json::Kind::Null) return index_.Apps.clear();
    if (kind != json::Kind::Array) return typeError(kind, "array", f.key);
    index_.Apps.clear();
    push(Frame::Apps);
    if (!rows_) return;
    rowsBegun_ = true;
    if (!rows_->Head(index_)) stopped = true;
  }

  void appsItem(json::Kind kind) {
    if (kind == json::Kind::Null && rows_) {
      stopped = true;
      return;
    }
    if (kind == json::Kind::Null) {
      index_.Apps.emplace_back();
      return;
    }
    if (kind != json::Kind::Object) return typeError(kind, "object", "apps");
    if (rows_ && !index_.Apps.empty()) clearRow(index_.Apps.back());
    else index_.Apps.emplace_back();
    push(Frame::Entry);
  }

  // Empties a row for the next one, keeping the memory its members hold.
  static void clearRow(StoreEntry& e) {
    for (const EntryField& f : kEntryFields) {
      std::visit(
          [&](auto member) {
            using Value = std::remove_reference_t<decltype(e.*member)>;
            if constexpr (std::is_same_v<Value, int64_t>) e.*member = 0;
            else if constexpr (std::is_same_v<Value, std::optional<StorePackageRef>>) {
              (e.*member).reset();
            } else {
              (e.*member).clear();
            }
          },
          f.member);
    }
  }

  void entryField(json::Kind kind) {
    if (field_ < 0) return ignore(kind);
    const EntryField& f = kEntryFields[field_];
    StoreEntry& e = index_.Apps.back();
    if (auto m = std::get_if<std::string StoreEntry::*>(&f.member)) {
      return decodeText(kind, f.label, e.**m);
    }
    if (auto m = std::get_if<int64_t StoreEntry::*>(&f.member)) {
      return decodeInt(kind, f.label, e.**m);
    }
    if (auto m = std::get_if<std::vector<std::string> StoreEntry::*>(&f.member)) {
      if (kind != json::Kind::Null && kind != json::Kind::Array) {
        return typeError(kind, "array", f.label);
      }
      (e.**m).clear();
      if (kind == json::Kind::Array) push(Frame::Architectures);
      return;
    }
    if (kind == json::Kind::Null) return e.Package.reset();
    if (kind != json::Kind::Object) return typeError(kind, "object", f.label);
    e.Package.emplace();
    push(Frame::Package);
  }

  void architecture(json::Kind kind) {
    std::vector<std::string>& list = index_.Apps.back().Architectures;
    if (kind == json::Kind::Null) list.emplace_back();
    else if (kind == json::Kind::String) list.push_back(std::move(*text_));
    else typeError(kind, "string", "apps.architectures");
  }

  void packageField(json::Kind kind) {
    if (field_ < 0) return ignore(kind);
    const PackageField& f = kPackageFields[field_];
    StorePackageRef& ref = *index_.Apps.back().Package;
    if (auto m = std::get_if<std::string StorePackageRef::*>(&f.member)) {
      return decodeText(kind, f.label, ref.**m);
    }
    decodeInt(kind, f.label, ref.*std::get<int64_t StorePackageRef::*>(f.member));
  }

  StoreIndex& index_;
  IndexRows* rows_ = nullptr;
  bool rowsBegun_ = false;
  std::vector<Frame> frames_;
  int field_ = -1;
  size_t skip_ = 0;  // depth inside a skipped container
  std::string_view literal_;
  std::string* text_ = nullptr;
};

// The text of index.json in memory of its own, whose pages are given back to
// the system as the decoder leaves them behind: a large index then never
// stands in memory beside all of its records.
class IndexText {
 public:
  static Result<IndexText> Read(const std::string& path) {
    Result<File> file = File::OpenRegular(path);
    if (!file) return Fail(file.error());
    Result<struct stat> st = file->Stat();
    if (!st) return Fail(st.error());
    IndexText text;
    text.capacity_ = static_cast<size_t>(st->st_size) + 1;
    void* p = ::mmap(nullptr, text.capacity_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return Fail(Error::System("mmap", path, errno));
    // In huge pages where the system has them, all faulted in at once
    // before the file is read into it. Both are only hints.
    ::madvise(p, text.capacity_, MADV_HUGEPAGE);
    ::madvise(p, text.capacity_, MADV_POPULATE_WRITE);
    text.data_ = static_cast<char*>(p);
    // One byte more than its size tells a file that grew meanwhile.
    while (text.size_ < text.capacity_) {
      Result<size_t> n = file->Read(text.data_ + text.size_, text.capacity_ - text.size_);
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      text.size_ += *n;
    }
    text.complete_ = text.size_ < text.capacity_;
    if (Status s = file->Close(); !s) return Fail(s.error());
    return text;
  }

  IndexText(IndexText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_),
        capacity_(other.capacity_), released_(other.released_), complete_(other.complete_) {}
  IndexText& operator=(IndexText&&) = delete;
  ~IndexText() {
    if (data_) ::munmap(data_, capacity_);
  }

  std::string_view view() const { return {data_, size_}; }
  // False when the file grew while it was read.
  bool complete() const { return complete_; }

  // Gives back the whole pages before offset `done`; reading them again
  // would give zeros.
  void Release(size_t done) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t upto = done / page * page;
    if (upto <= released_) return;
    ::madvise(data_ + released_, upto - released_, MADV_DONTNEED);
    released_ = upto;
  }

 private:
  IndexText() = default;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t released_ = 0;
  bool complete_ = false;
};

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
  if (!IsDigestText(entry.Package->SHA256)) {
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

std::string EncodeStoreIndex(const StoreIndex& index) {
  std::string text;
  (void)writeIndex(index, [&](std::string_view piece) -> Status {
    text += piece;
    return {};
  });
  text.pop_back();  // the final line feed
  return text;
}

std::string EncodeStoreEntry(const StoreEntry& entry) {
  json::Writer w;
  writeEntry(w, entry);
  return w.str();
}

// Decodes the text of index.json; `release` as for json::Lexer::OnProgress.
// Given `rows`, the rows are handed to it instead of kept; the result then
// holds at most one, and is of no use if the decoder stopped (`stopped`).
Result<StoreIndex> decodeIndex(std::string_view data, std::function<void(size_t)> release,
                               IndexRows* rows = nullptr, bool* stopped = nullptr) {
  json::Lexer lex(data, 0);
  if (release) lex.OnProgress(std::move(release));
  if (lex.AtEnd()) return Fail("EOF");
  StoreIndex index;
  // Room for the rows a text of this size can hold: only what is used is
  // ever touched, and the rows are never moved while the list grows.
  if (!rows) index.Apps.reserve(data.size() / 256);
  IndexDecoder decoder(index, rows);
  if (std::optional<Error> e = json::ReadValue(lex, decoder)) return Fail(std::move(*e));
  json::TrailingCheck trailing = json::ClassifyRest(data, lex.Pos(), true);
  if (trailing.kind == json::Trailing::Garbage && trailing.error) return Fail(*trailing.error);
  if (trailing.kind != json::Trailing::None) {
    return Fail("invalid character after top-level value");
  }
  if (decoder.error) return Fail(std::move(*decoder.error));
  if (stopped) *stopped = decoder.stopped;
  return index;
}

Result<StoreIndex> DecodeStoreIndex(std::string_view data) { return decodeIndex(data, {}); }

Status writeStoreJSON(const std::string& path, const StoreIndex& index) {
  return ReplaceFile(path, stagePrefix(path), [&](File& f) {
    // Through a sink that has the system write back as it goes: a large
    // index is then mostly on disk by the time it is synced.
    FileSink sink(f);
    Status s = writeIndex(index, [&](std::string_view piece) { return sink.Write(piece); });
    return s ? sink.Flush() : s;
  });
}

Result<StagedFile> StageStoreEntryFile(const std::string& path, const StoreEntry& entry) {
  return StageFileWithData(path, EncodeStoreEntry(entry) + "\n");
}

Status writeStoreJSON(const std::string& path, const StoreEntry& entry) {
  Result<StagedFile> staged = StageStoreEntryFile(path, entry);
  if (!staged) return Fail(staged.error());
  return staged->Commit();
}

std::string FormatLocalTime(std::time_t t) {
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

namespace {

// The defaults of an index's own fields: schema 1 and the default title.
void fillIndexDefaults(StoreIndex& index) {
  if (index.Schema == 0) index.Schema = 1;
  if (index.Name.empty()) index.Name = std::string(kDefaultStoreName);
}

// A check that lets every row pass.
const StoreRowCheck kAnyRow = [](const StoreEntry&) -> Status { return {}; };

// The update of an index, made on its rows in ID order as they come: each is
// shown to the check, then written, with the entry's row in place of every
// row with its ID or, when there is none, before the first that sorts after
// it (or last). Rows out of order stop it.
class StreamedUpdate final : public IndexRows {
 public:
  StreamedUpdate(const StoreEntry& entry, const StoreRowCheck& check, TextSink sink)
      : entry_(entry), check_(check), sink_(std::move(sink)) {
    entry_.Package.reset();
  }

  bool Head(const StoreIndex& head) override {
    StoreIndex fields;
    fields.Schema = head.Schema;
    fields.Name = head.Name;
    fillIndexDefaults(fields);
    fields.UpdatedAt = FormatLocalTime(std::time(nullptr));
    out_.emplace(fields, sink_);
    return true;
  }

  bool Row(const StoreEntry& row) override {
    if (anyRow_ && row.ID < lastID_) return false;
    anyRow_ = true;
    lastID_.assign(row.ID);
    // After a failure the rest is only checked, as the general way checks
    // every row before it writes.
    if (checkFailed_) return true;
    if (Status s = check_(row); !s) {
      checkFailed_ = s.error();
      return true;
    }
    if (row.ID == entry_.ID) {
      if (!update_.Replaced && row.Package) update_.PreviousSize = row.Package->Size;
      update_.Replaced = true;
      write(entry_);
      return true;
    }
    if (!placed_ && !update_.Replaced && entry_.ID < row.ID) {
      placed_ = true;
      write(entry_);
    }
    write(row);
    return true;
  }

  // Whether the rows began, so that the head was written.
  bool Started() const { return out_.has_value(); }

  Result<StoreIndexUpdate> Finish() {
    if (checkFailed_) return Fail(*checkFailed_);
    if (!placed_ && !update_.Replaced) write(entry_);
    if (!writeFailed_) {
      if (Status s = out_->Finish(); !s) writeFailed_ = s.error();
    }
    if (writeFailed_) return Fail(*writeFailed_);
    return update_;
  }

 private:
  void write(const StoreEntry& row) {
    if (writeFailed_) return;
    if (Status s = out_->Row(row); !s) writeFailed_ = s.error();
  }

  StoreEntry entry_;
  const StoreRowCheck& check_;
  TextSink sink_;
  std::optional<IndexWriter> out_;
  StoreIndexUpdate update_;
  bool anyRow_ = false;
  bool placed_ = false;
  std::string lastID_;
  std::optional<Error> checkFailed_;
  std::optional<Error> writeFailed_;
};

// Stages the update of the index at `indexPath` from the rows `feed` hands
// to it (head first), or gives none when `feed` returns false.
Result<std::optional<StagedIndexUpdate>> stageRows(
    const std::string& indexPath, const StoreEntry& entry, const StoreRowCheck& check,
    const std::function<bool(StreamedUpdate&)>& feed) {
  Result<StagedFile> staged = StagedFile::Create(indexPath, stagePrefix(indexPath));
  if (!staged) return Fail(staged.error());
  FileSink sink(staged->file());
  StreamedUpdate rows(entry, check, [&](std::string_view piece) { return sink.Write(piece); });
  if (!feed(rows)) return std::nullopt;
  Result<StoreIndexUpdate> update = rows.Finish();
  if (!update) return Fail(update.error());
  if (Status s = sink.Flush(); !s) return Fail(s.error());
  return StagedIndexUpdate{*update, std::move(*staged)};
}

// The update streamed from a sorted index as it is decoded, or none where the
// general way must take it: no index, one that grew while read, a decoding
// error (which that way words), rows out of order or fields after them.
Result<std::optional<StagedIndexUpdate>> streamIndexUpdate(const std::string& indexPath,
                                                           const StoreEntry& entry,
                                                           const StoreRowCheck& check) {
  Result<IndexText> text = IndexText::Read(indexPath);
  if (!text || !text->complete()) return std::nullopt;
  return stageRows(indexPath, entry, check, [&](StreamedUpdate& rows) {
    bool stopped = false;
    Result<StoreIndex> decoded =
        decodeIndex(text->view(), [&](size_t done) { text->Release(done); }, &rows, &stopped);
    return decoded && !stopped && rows.Started();
  });
}

}  // namespace

Result<StoreIndex> ReadStoreIndex(const std::string& indexPath) {
  Result<IndexText> text = IndexText::Read(indexPath);
  if (!text) {
    if (!text.error().IsNotFound()) return Fail(text.error());
    StoreIndex fresh;
    fillIndexDefaults(fresh);
    return fresh;
  }
  Result<StoreIndex> decoded = Fail("index.json grew while it was read");
  if (text->complete()) {
    decoded = decodeIndex(text->view(), [&](size_t done) { text->Release(done); });
  }
  if (!decoded) {
    // The message may look back at text already given back: read it again,
    // whole.
    Result<std::string> again = ReadRegularFile(indexPath);
    if (!again) return Fail(again.error());
    decoded = DecodeStoreIndex(*again);
  }
  if (!decoded) return FailWrap("decode " + BaseName(indexPath), decoded.error());
  fillIndexDefaults(*decoded);
  return decoded;
}

Result<StagedIndexUpdate> StageStoreIndexUpdate(const std::string& indexPath,
                                                const StoreEntry& entry,
                                                const StoreRowCheck& check) {
  Result<std::optional<StagedIndexUpdate>> streamed = streamIndexUpdate(indexPath, entry, check);
  if (!streamed) return Fail(streamed.error());
  if (*streamed) return std::move(**streamed);

  // The general way: the whole index read, every row checked in the order
  // it is listed, then the rows sorted by ID, stably, and updated as a
  // sorted index is.
  Result<StoreIndex> index = ReadStoreIndex(indexPath);
  if (!index) return Fail(index.error());
  for (const StoreEntry& row : index->Apps) {
    if (Status s = check(row); !s) return Fail(s.error());
  }
  std::stable_sort(index->Apps.begin(), index->Apps.end(),
                   [](const StoreEntry& a, const StoreEntry& b) { return a.ID < b.ID; });
  Result<std::optional<StagedIndexUpdate>> staged =
      stageRows(indexPath, entry, kAnyRow, [&](StreamedUpdate& rows) {
        rows.Head(*index);
        for (const StoreEntry& row : index->Apps) rows.Row(row);
        return true;
      });
  if (!staged) return Fail(staged.error());
  return std::move(**staged);
}

Result<StoreIndexUpdate> updateStoreIndex(const std::string& indexPath, const StoreEntry& entry) {
  Result<StagedIndexUpdate> staged = StageStoreIndexUpdate(indexPath, entry, kAnyRow);
  if (!staged) return Fail(staged.error());
  if (Status s = staged->Staged.Commit(); !s) return Fail(s.error());
  return staged->Update;
}

}  // namespace zpa
