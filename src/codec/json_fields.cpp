/*
 * Matches each member of a JSON object to a field in the caller's list, exactly first and then,
 * under foldCase, by EqualFold. It hands each member to the decoder in written order and records
 * which fields appeared. Unknown and repeated keys fail with messages that begin with `what`, and
 * so do missing fields under requireAll.
 */
#include "codec/json_fields.h"

#include <algorithm>
#include <string>

#include "core/text.h"

namespace zpa::json {

namespace {

// The index of the field `key` names under `rules`, or -1.
int fieldOf(std::string_view key, std::span<const std::string_view> fields,
            const FieldRules& rules) {
  // An exact match wins over a folded one: with fields {"id", "ID"}, key "ID" gives 1.
  const auto exact = std::find(fields.begin(), fields.end(), key);
  if (exact != fields.end()) return static_cast<int>(exact - fields.begin());
  if (!rules.foldCase) return -1;
  const auto folded = std::find_if(fields.begin(), fields.end(),
                                   [&](std::string_view field) { return EqualFold(field, key); });
  return folded == fields.end() ? -1 : static_cast<int>(folded - fields.begin());
}

}  // namespace

Result<std::vector<bool>> DecodeFields(const Value& v, std::string_view what,
                                       std::span<const std::string_view> fields,
                                       const FieldRules& rules, const FieldDecoder& on) {
  const std::string name(what);
  if (v.kind != Kind::Object && v.kind != Kind::Null) {
    return Fail(name + ": cannot decode " + std::string(v.KindName()) + " into object");
  }
  std::vector<bool> given(fields.size(), false);
  for (const auto& [key, member] : v.members) {
    const int index = fieldOf(key, fields, rules);
    if (index < 0) return Fail(name + ": unknown field " + Quote(key));
    // This is checked before marking the field, so with keys a then A under foldCase, the second
    // fails as "A" given twice.
    if (given[static_cast<size_t>(index)] && !rules.repeats) {
      return Fail(name + ": field " + Quote(key) + " given twice");
    }
    given[static_cast<size_t>(index)] = true;
    if (Status s = on(static_cast<size_t>(index), member); !s) return Fail(s.error());
  }
  // This runs only after every member, so an unknown or repeated key is reported before a missing
  // field.
  if (rules.requireAll) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!given[i]) return Fail(name + ": field " + Quote(fields[i]) + " is missing");
    }
  }
  return given;
}

}  // namespace zpa::json
