// Decoding of a JSON object whose every member is known by name, for the
// files that refuse what they do not know: an unknown key is an error, and
// the errors of the object itself name it ("<what>: unknown field "x"").
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "codec/json.h"
#include "core/error.h"

namespace zpa::json {

// How DecodeFields takes an object's keys. The defaults are the strictest.
struct FieldRules {
  // A key names the field it equals; with foldCase, as DecodeObject matches
  // it (the field it equals, else the first equal under EqualFold).
  bool foldCase = false;
  // A field given twice fails with `<what>: field "k" given twice`; with
  // repeats, each is handed over in turn.
  bool repeats = false;
  // A field not given fails with `<what>: field "k" is missing`, once every
  // member has been handed over.
  bool requireAll = true;
};

// Hands each member of `v` to on(index, value), in the order written, by the
// index in `fields` of the field its key names; the first error of `on` is
// returned as it is. A key that names no field fails with
// `<what>: unknown field "key"`. `v` should be an object: null has no
// members, and any other kind fails with `<what>: cannot decode array into
// object`. Returns, for each field, whether it was given.
using FieldDecoder = std::function<Status(size_t index, const Value& member)>;
Result<std::vector<bool>> DecodeFields(const Value& v, std::string_view what,
                                       std::span<const std::string_view> fields,
                                       const FieldRules& rules, const FieldDecoder& on);
inline Result<std::vector<bool>> DecodeFields(const Value& v, std::string_view what,
                                              std::initializer_list<std::string_view> fields,
                                              const FieldRules& rules, const FieldDecoder& on) {
  return DecodeFields(v, what, std::span(fields.begin(), fields.size()), rules, on);
}

}  // namespace zpa::json
