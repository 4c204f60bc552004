// Test helper: a gzip writer fed piece by piece, so that tests can make
// archives whose content never exists whole in memory (a few GB of zeros,
// thousands of entries).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace zpa::testing {

class GzipStream {
 public:
  explicit GzipStream(int level = 1) {
    deflateInit2(&zs_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  ~GzipStream() { deflateEnd(&zs_); }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  void Add(std::string_view data) { pump(data, Z_NO_FLUSH); }
  void AddZeros(uint64_t n) {
    static const std::string zeros(1 << 20, '\0');
    while (n > 0) {
      uint64_t step = std::min<uint64_t>(n, zeros.size());
      Add(std::string_view(zeros).substr(0, step));
      n -= step;
    }
  }
  std::string Finish() {
    pump({}, Z_FINISH);
    return out_;
  }

 private:
  void pump(std::string_view data, int flush) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    char buf[1 << 16];
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      deflate(&zs_, flush);
      out_.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || zs_.avail_in > 0);
  }
  z_stream zs_{};
  std::string out_;
};

}  // namespace zpa::testing
