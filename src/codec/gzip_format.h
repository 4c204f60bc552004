// What the gzip writer and the reader share: the fixed member header, the
// trailer's byte order and zlib's error text.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace zpa::gzipformat {

// ID1 ID2 CM FLG, MTIME (4 bytes), XFL, OS: no name, no time, unknown OS.
inline constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 255};

inline std::string ZlibText(const z_stream& zs, int code) {
  if (zs.msg != nullptr) return zs.msg;
  switch (code) {
    case Z_MEM_ERROR: return "out of memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_VERSION_ERROR: return "incompatible zlib version";
    default: return "error " + std::to_string(code);
  }
}

// Little-endian, as the CRC-32 and ISIZE of the trailer are written.
inline void PutLE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t GetLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace zpa::gzipformat
