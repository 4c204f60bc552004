#include "package/format.h"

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

Result<checksumsFile> DecodeChecksumsValue(const json::Value& v) {
  checksumsFile c;
  if (v.IsNull()) return c;
  if (v.kind != json::Kind::Object) {
    return Fail("cannot decode " + std::string(v.KindName()) + " into checksums object");
  }
  Status s = json::DecodeObject(v, {"algorithm", "files"}, true,
                                [&](int index, const json::Value& member) -> Status {
    if (index == 0) return json::DecodeString(member, "algorithm", c.Algorithm);
    if (member.IsNull()) return {};
    if (member.kind != json::Kind::Object) return Fail(json::TypeError(member, "object", "files"));
    // A package lists its files in byte order, so each goes in at the end
    // in constant time; a repeated path still takes the later digest.
    for (const auto& [path, digest] : member.members) {
      std::string text;
      Status ds = json::DecodeString(digest, "files", text);
      if (!ds) return ds;
      c.Files.insert_or_assign(c.Files.end(), path, std::move(text));
    }
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return c;
}

Result<checksumsFile> DecodeChecksumsFile(std::string_view data, size_t* end) {
  Result<json::Value> v = json::ParseFirst(data, end);
  if (!v) return std::unexpected(v.error());
  return DecodeChecksumsValue(*v);
}

}  // namespace zpa
