#include "store/index_reader.h"

#include <charconv>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "codec/json.h"
#include "codec/json_lexer.h"
#include "core/text.h"
#include "store/entry_fields.h"

namespace zpa {

namespace {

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

}  // namespace

Result<StoreIndex> DecodeIndexText(std::string_view data, std::function<void(size_t)> release,
                               IndexRows* rows, bool* stopped) {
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

Result<StoreIndex> DecodeStoreIndex(std::string_view data) { return DecodeIndexText(data, {}); }

}  // namespace zpa
