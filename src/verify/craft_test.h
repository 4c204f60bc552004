// Test fixtures of the verify room: archives crafted byte by byte (raw tar
// headers with chosen names, types and size fields, optionally a wrong
// checksum), gzip-compressed with zlib, and a scratch directory under /tmp.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "codec/sha256.h"
#include "io/temp_dir_test.h"
#include "package/format.h"

namespace zpa::craft {

// One tar entry as it will be written: content follows a regular file's or a
// pax header's block; `sizeField` replaces the 12 bytes of the size field.
struct Entry {
  std::string name = {};
  std::string content = {};
  char type = '0';
  std::optional<std::string> sizeField = {};
  bool badChecksum = false;
  std::string prefix = {};
  std::string linkname = {};
};

inline std::string Octal(uint64_t value, size_t width) {
  std::string digits(width - 1, '0');
  for (size_t i = width - 1; i-- > 0 && value > 0; value >>= 3) digits[i] = char('0' + (value & 7));
  return digits + '\0';
}

inline std::string Header(const Entry& e) {
  std::string b(512, '\0');
  auto put = [&](size_t off, size_t len, std::string_view text) {
    std::memcpy(b.data() + off, text.data(), std::min(len, text.size()));
  };
  put(0, 100, e.name);
  put(100, 8, Octal(0644, 8));
  put(108, 8, Octal(0, 8));
  put(116, 8, Octal(0, 8));
  put(124, 12, e.sizeField ? *e.sizeField : Octal(e.content.size(), 12));
  put(136, 12, Octal(0, 12));
  b[156] = e.type;
  put(157, 100, e.linkname);
  put(257, 6, std::string_view("ustar\0", 6));
  put(263, 2, "00");
  put(345, 155, e.prefix);
  std::memset(b.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  if (e.badChecksum) sum += 1;
  put(148, 8, Octal(sum, 7) + " ");
  return b;
}

// A pax extended header carrying `records` ("path", "size", ...).
inline Entry Pax(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string body;
  for (const auto& [key, value] : records) {
    std::string rest = " " + key + "=" + value + "\n";
    size_t len = rest.size() + 1;
    while (std::to_string(len).size() + rest.size() != len) ++len;
    body += std::to_string(len) + rest;
  }
  return Entry{.name = "PaxHeaders/x", .content = body, .type = 'x'};
}

// The tar stream: headers, contents padded to 512 bytes, the end marker.
inline std::string Tar(const std::vector<Entry>& entries, bool endMarker = true) {
  std::string out;
  for (const Entry& e : entries) {
    out += Header(e);
    bool hasContent =
        e.type == '0' || e.type == '\0' || e.type == 'x' || e.type == 'L' || e.type == 'g';
    if (!hasContent) continue;
    out += e.content;
    out.append((512 - e.content.size() % 512) % 512, '\0');
  }
  if (endMarker) out.append(1024, '\0');
  return out;
}

// One gzip member of `data`.
inline std::string Gzip(std::string_view data, int level = 6) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The whole content of a gzip stream (all members), or empty on a fault.
inline std::string Gunzip(std::string_view data) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

inline std::string DigestOf(std::string_view data) { return HexDigest(Sha256Of(data)); }

// The checksum list of every regular file among `entries`, under the names a
// reader sees (pax `path` records, GNU long names and ustar prefixes applied).
inline std::string ChecksumsFor(const std::vector<Entry>& entries) {
  checksumsFile list{.Algorithm = "sha256", .Files = {}};
  std::optional<std::string> pending;
  for (const Entry& e : entries) {
    if (e.type == 'x') {
      size_t at = e.content.find(" path=");
      if (at != std::string::npos) {
        size_t start = at + 6;
        pending = e.content.substr(start, e.content.find('\n', start) - start);
      }
      continue;
    }
    if (e.type == 'L') {
      pending = e.content.substr(0, e.content.find('\0'));
      continue;
    }
    std::string name = e.prefix.empty() ? e.name : e.prefix + "/" + e.name;
    if (pending) name = *pending;
    pending.reset();
    if ((e.type == '0' || e.type == '\0') && name != kChecksumsFileName) {
      list.Files[name] = DigestOf(e.content);
    }
  }
  return EncodeChecksumsFile(list);
}

using TempDir = zpa::testing::TempDir;

}  // namespace zpa::craft
