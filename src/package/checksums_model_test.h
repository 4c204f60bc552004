// Test support: checksums.json decoded the plain way, over the JSON tree (the
// object's members in order, the first decoding error returned), to check
// the streaming reader against.
#pragma once

#include "codec/json.h"
#include "package/format.h"

namespace zpa::checksumstest {

// Parses the first JSON value, passing `end` through to json::ParseFirst. A null value gives an
// empty checksumsFile, and any other non-object is refused with its kind named in the message.
inline Result<checksumsFile> DecodeOverTree(std::string_view data, size_t* end = nullptr) {
  Result<json::Value> v = json::ParseFirst(data, end);
  if (!v) return Fail(v.error());
  checksumsFile c;
  if (v->IsNull()) return c;
  if (v->kind != json::Kind::Object) {
    return Fail("cannot decode " + std::string(v->KindName()) + " into checksums object");
  }
  // DecodeObject gets the member names in order, so the callback's index 0 is "algorithm" and 1 is
  // "files". The first Status the callback fails with becomes the whole decode's error.
  Status s = json::DecodeObject(*v, {"algorithm", "files"}, true,
                                [&](int index, const json::Value& member) -> Status {
                                  if (index == 0)
                                    return json::DecodeString(member, "algorithm", c.Algorithm);
                                  // A null "files" leaves Files empty instead of failing.
                                  if (member.IsNull()) return {};
                                  if (member.kind != json::Kind::Object)
                                    return Fail(json::TypeError(member, "object", "files"));
                                  for (const auto& [path, digest] : member.members) {
                                    std::string text;
                                    if (Status ds = json::DecodeString(digest, "files", text); !ds)
                                      return ds;
                                    // If a path occurs more than once among the members,
                                    // insert_or_assign keeps the last digest seen.
                                    c.Files.insert_or_assign(path, std::move(text));
                                  }
                                  return {};
                                });
  if (!s) return Fail(s.error());
  return c;
}

// Empty when the reader agrees with the plain decoder on `data`, else what differs.
inline std::string Disagreement(std::string_view data) {
  // Both decoders report where they stopped, so a reader that consumes a different amount of input
  // disagrees even when the values match.
  size_t wantEnd = 0;
  size_t gotEnd = 0;
  Result<checksumsFile> want = DecodeOverTree(data, &wantEnd);
  Result<checksumsFile> got = DecodeChecksumsFile(data, &gotEnd);
  // Exactly one side accepted: the result shows the reader's error, or the model's error the
  // reader failed to give.
  if (bool(want) != bool(got)) {
    return want ? "refused: " + got.error().message() : "accepted, want " + want.error().message();
  }
  // Both refused: they agree only when the message texts are identical.
  if (!want) {
    return want.error().message() == got.error().message()
               ? ""
               : "error " + got.error().message() + ", want " + want.error().message();
  }
  if (wantEnd != gotEnd)
    return "end " + std::to_string(gotEnd) + ", want " + std::to_string(wantEnd);
  if (want->Algorithm != got->Algorithm) return "algorithm " + got->Algorithm;
  // Files is compared as a whole map, so the message does not say which entry differs.
  if (want->Files != got->Files) return "files differ";
  return "";
}

}  // namespace zpa::checksumstest
