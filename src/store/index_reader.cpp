#include "store/index_reader.h"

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
// Given `rows`, it keeps one row at a time and hands each to it; unless
// `rows` takes all (IndexRows::TakesAll), it then stops (`stopped`) at
// whatever that cannot follow: fields of the index after its rows, or a null
// row. The rest is then only checked.
//
// As a row decoder (`Top::Row`) the document is one row, kept as the one
// row of `index`, and its fields are named without the "apps." of a row of
// index.json.
class IndexDecoder {
 public:
  enum class Top : uint8_t { Index, Row };

  explicit IndexDecoder(StoreIndex& index, IndexRows* rows = nullptr, Top top = Top::Index)
      : index_(index), rows_(rows), top_(top) {}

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
  bool takesAll() const { return rows_ && rows_->TakesAll(); }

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
  // How errors name a field: an index field by its key, a row's field with
  // the row's prefix ("apps." in an index) and its group ("package.").
  struct Label {
    std::string_view row;
    std::string_view group;
    std::string_view key;
    std::string Text() const { return std::string(row) + std::string(group) + std::string(key); }
  };
  Label indexLabel(std::string_view key) const { return {{}, {}, key}; }
  Label rowLabel(std::string_view key, std::string_view group = {}) const {
    return {top_ == Top::Index ? kRowPrefix : std::string_view(), group, key};
  }
  static constexpr std::string_view kRowPrefix = "apps.";

  void typeError(json::Kind kind, std::string_view want, const Label& label) {
    fail(Error("cannot decode " + std::string(KindName(kind)) + " into " + std::string(want) +
               " field " + Quote(label.Text())));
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
    if (top_ == Top::Row) return topRow(kind);
    if (kind == json::Kind::Object) return push(Frame::Index);
    if (kind == json::Kind::Null) return;
    fail(Error("cannot decode " + std::string(KindName(kind)) + " into the store index"));
    // The rest is only checked.
    push(Frame::Skip);
  }

  void topRow(json::Kind kind) {
    if (kind == json::Kind::Object) {
      index_.Apps.emplace_back();
      return push(Frame::Entry);
    }
    fail(Error("cannot decode " + std::string(KindName(kind)) + " into a store entry"));
    push(Frame::Skip);
  }

  void decodeText(json::Kind kind, const Label& label, std::string& out) {
    // A reused row keeps its strings' memory.
    if (kind == json::Kind::String && rows_) out.assign(*text_);
    else if (kind == json::Kind::String) out = std::move(*text_);
    else if (kind != json::Kind::Null) typeError(kind, "string", label);
  }

  void decodeInt(json::Kind kind, const Label& label, int64_t& out) {
    if (kind == json::Kind::Null) return;
    if (kind != json::Kind::Number) return typeError(kind, "integer", label);
    std::optional<int64_t> n = json::IntegerLiteral(literal_);
    if (!n) {
      return fail(Error("cannot decode number " + std::string(literal_) + " into integer field " +
                        Quote(label.Text())));
    }
    out = *n;
  }

  void indexField(json::Kind kind) {
    if (field_ < 0) return ignore(kind);
    if (rowsBegun_ && !takesAll()) {
      // A field after the rows: the head was handed on without it.
      stopped = true;
      return;
    }
    const IndexField& f = kIndexFields[field_];
    if (auto m = std::get_if<int64_t StoreIndex::*>(&f.member)) {
      return decodeInt(kind, indexLabel(f.key), index_.**m);
    }
    if (auto m = std::get_if<std::string StoreIndex::*>(&f.member)) {
      return decodeText(kind, indexLabel(f.key), index_.**m);
    }
    if (kind == json::Kind::Null) {
      index_.Apps.clear();
      if (takesAll() && !rows_->Head(index_)) stopped = true;
      return;
    }
    if (kind != json::Kind::Array) return typeError(kind, "array", indexLabel(f.key));
    index_.Apps.clear();
    push(Frame::Apps);
    if (!rows_) return;
    rowsBegun_ = true;
    if (!rows_->Head(index_)) stopped = true;
  }

  void appsItem(json::Kind kind) {
    if (kind == json::Kind::Null && rows_ && !takesAll()) {
      stopped = true;
      return;
    }
    if (kind == json::Kind::Null && !rows_) {
      index_.Apps.emplace_back();
      return;
    }
    if (kind != json::Kind::Null && kind != json::Kind::Object) {
      return typeError(kind, "object", indexLabel("apps"));
    }
    if (rows_ && !index_.Apps.empty()) clearRow(index_.Apps.back());
    else index_.Apps.emplace_back();
    if (kind == json::Kind::Object) return push(Frame::Entry);
    // A null row, handed on empty.
    if (!rows_->Row(index_.Apps.back())) stopped = true;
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
      return decodeText(kind, rowLabel(f.key), e.**m);
    }
    if (auto m = std::get_if<int64_t StoreEntry::*>(&f.member)) {
      return decodeInt(kind, rowLabel(f.key), e.**m);
    }
    if (auto m = std::get_if<std::vector<std::string> StoreEntry::*>(&f.member)) {
      if (kind != json::Kind::Null && kind != json::Kind::Array) {
        return typeError(kind, "array", rowLabel(f.key));
      }
      (e.**m).clear();
      if (kind == json::Kind::Array) push(Frame::Architectures);
      return;
    }
    if (kind == json::Kind::Null) return e.Package.reset();
    if (kind != json::Kind::Object) return typeError(kind, "object", rowLabel(f.key));
    e.Package.emplace();
    push(Frame::Package);
  }

  void architecture(json::Kind kind) {
    std::vector<std::string>& list = index_.Apps.back().Architectures;
    if (kind == json::Kind::Null) list.emplace_back();
    else if (kind == json::Kind::String) list.push_back(std::move(*text_));
    else typeError(kind, "string", rowLabel("architectures"));
  }

  void packageField(json::Kind kind) {
    if (field_ < 0) return ignore(kind);
    const PackageField& f = kPackageFields[field_];
    StorePackageRef& ref = *index_.Apps.back().Package;
    if (auto m = std::get_if<std::string StorePackageRef::*>(&f.member)) {
      return decodeText(kind, rowLabel(f.key, "package."), ref.**m);
    }
    decodeInt(kind, rowLabel(f.key, "package."),
              ref.*std::get<int64_t StorePackageRef::*>(f.member));
  }

  StoreIndex& index_;
  IndexRows* rows_ = nullptr;
  Top top_ = Top::Index;
  bool rowsBegun_ = false;
  std::vector<Frame> frames_;
  int field_ = -1;
  size_t skip_ = 0;  // depth inside a skipped container
  std::string_view literal_;
  std::string* text_ = nullptr;
};

// The whole document `data` decoded with `decoder`, into `index`.
Status decodeWith(std::string_view data, std::function<void(size_t)> release,
                  IndexDecoder& decoder) {
  json::Lexer lex(data, 0);
  if (release) lex.OnProgress(std::move(release));
  if (lex.AtEnd()) return Fail("EOF");
  if (std::optional<Error> e = json::ReadValue(lex, decoder)) return Fail(std::move(*e));
  json::TrailingCheck trailing = json::ClassifyRest(data, lex.Pos(), true);
  if (trailing.kind == json::Trailing::Garbage && trailing.error) return Fail(*trailing.error);
  if (trailing.kind != json::Trailing::None) {
    return Fail("invalid character after top-level value");
  }
  if (decoder.error) return Fail(std::move(*decoder.error));
  return {};
}

}  // namespace

Result<StoreIndex> DecodeIndexText(std::string_view data, std::function<void(size_t)> release,
                                   IndexRows* rows, bool* stopped) {
  StoreIndex index;
  // Room for the rows a text of this size can hold: only what is used is
  // ever touched, and the rows are never moved while the list grows.
  if (!rows) index.Apps.reserve(data.size() / 256);
  IndexDecoder decoder(index, rows);
  if (Status s = decodeWith(data, std::move(release), decoder); !s) return Fail(s.error());
  if (stopped) *stopped = decoder.stopped;
  return index;
}

Result<StoreIndex> DecodeStoreIndex(std::string_view data) { return DecodeIndexText(data, {}); }

Result<StoreEntry> DecodeStoreRow(std::string_view data) {
  StoreIndex one;
  IndexDecoder decoder(one, nullptr, IndexDecoder::Top::Row);
  if (Status s = decodeWith(data, {}, decoder); !s) return Fail(s.error());
  return std::move(one.Apps.front());
}

}  // namespace zpa
