// One deflate call's worth of output appended to a string whose room grows
// while deflate asks for more: the step of the parallel gzip writer that
// compresses a block.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>

namespace zpa {

// Deflates what `zs` holds (next_in, avail_in) with `flush` onto the end of
// `out`, starting with `room` bytes of room and adding 64 KiB while deflate
// has more to write. Returns deflate's last code: Z_STREAM_END after
// Z_FINISH, Z_OK otherwise, or Z_STREAM_ERROR.
inline int DeflateInto(z_stream& zs, int flush, std::string& out, size_t room) {
  for (;;) {
    const size_t used = out.size();
    int rc = Z_OK;
    // deflate writes the room itself: no need to clear it first.
    out.resize_and_overwrite(used + room, [&](char* at, size_t) {
      zs.next_out = reinterpret_cast<Bytef*>(at + used);
      zs.avail_out = static_cast<uInt>(room);
      rc = deflate(&zs, flush);
      return used + room - zs.avail_out;
    });
    if (rc == Z_STREAM_ERROR) return rc;
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) return rc;
    room = 64 * 1024;
  }
}

}  // namespace zpa
