#include "base/gzip.h"
#include "base/gzip_format.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>

namespace zpa {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

using gzipformat::kHeader;
using gzipformat::PutLE32;
using gzipformat::ZlibText;

}  // namespace

// ---- writer ----

struct GzipWriter::Impl {
  Sink& out;
  z_stream zs{};
  bool ready = false;   // deflate state allocated
  bool started = false; // header written
  bool closed = false;
  std::optional<Error> failure;  // the first failure, repeated afterwards
  uint32_t crc = 0;
  uint32_t size = 0;  // ISIZE: length modulo 2^32
  unsigned char buf[kBufferSize];

  explicit Impl(Sink& o, int level) : out(o) {
    crc = static_cast<uint32_t>(::crc32(0, nullptr, 0));
    int rc = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
      failure = Error("gzip: " + ZlibText(zs, rc));
    } else {
      ready = true;
    }
  }
  ~Impl() {
    if (ready) deflateEnd(&zs);
  }

  Status Fault(Error e) {
    if (!failure) failure = std::move(e);
    return Fail(*failure);
  }

  Status Start() {
    if (started) return {};
    started = true;
    auto st = out.Write(std::string_view(reinterpret_cast<const char*>(kHeader), sizeof kHeader));
    if (!st) return Fault(st.error());
    return {};
  }

  // Runs deflate over the pending input with `flush`, passing every full
  // output buffer on; stops when the input is used up (or the stream ends).
  Status Pump(int flush) {
    for (;;) {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return Fault(Error("gzip: " + ZlibText(zs, rc)));
      size_t have = sizeof buf - zs.avail_out;
      if (have > 0) {
        auto st = out.Write(std::string_view(reinterpret_cast<const char*>(buf), have));
        if (!st) return Fault(st.error());
      }
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
      } else if (zs.avail_in == 0 && zs.avail_out != 0) {
        return {};
      }
    }
  }
};

GzipWriter::GzipWriter(Sink& out, int level) : impl_(std::make_unique<Impl>(out, level)) {}
GzipWriter::~GzipWriter() = default;

Status GzipWriter::Write(std::string_view data) {
  Impl& w = *impl_;
  if (w.failure) return Fail(*w.failure);
  if (w.closed) return w.Fault(Error("gzip: write after close"));
  if (auto st = w.Start(); !st) return st;
  while (!data.empty()) {
    // avail_in is 32 bits wide.
    size_t piece = std::min<size_t>(data.size(), 1u << 30);
    w.crc = static_cast<uint32_t>(
        ::crc32(w.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(piece)));
    w.size += static_cast<uint32_t>(piece);
    w.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    w.zs.avail_in = static_cast<uInt>(piece);
    if (auto st = w.Pump(Z_NO_FLUSH); !st) return st;
    data.remove_prefix(piece);
  }
  return {};
}

Status GzipWriter::Close() {
  Impl& w = *impl_;
  if (w.failure) return Fail(*w.failure);
  if (w.closed) return {};
  w.closed = true;
  if (auto st = w.Start(); !st) return st;
  w.zs.next_in = nullptr;
  w.zs.avail_in = 0;
  if (auto st = w.Pump(Z_FINISH); !st) return st;
  unsigned char trailer[8];
  PutLE32(trailer, w.crc);
  PutLE32(trailer + 4, w.size);
  auto st = w.out.Write(std::string_view(reinterpret_cast<const char*>(trailer), sizeof trailer));
  if (!st) return w.Fault(st.error());
  deflateEnd(&w.zs);
  w.ready = false;
  return {};
}

// ---- reader ----

// Members follow one another until the input ends. After a member, zero bytes
// up to the end of the input are taken as padding (as some tape and transfer
// tools add); any other byte that does not begin a new member is an error,
// so that damage after a member is never passed over silently.
struct GzipReader::Impl {
  Source& in;
  z_stream zs{};
  gz_header head{};
  bool ready = false;
  bool inEOF = false;   // the source has ended
  bool done = false;    // the last member has ended
  bool memberEnded = false;  // a member has ended; what follows is not looked at yet
  std::optional<Error> failure;
  unsigned char buf[kBufferSize];

  explicit Impl(Source& s) : in(s) {
    int rc = inflateInit2(&zs, 15 + 16);
    if (rc != Z_OK) {
      failure = Error("gzip: " + ZlibText(zs, rc));
      return;
    }
    ready = true;
    inflateGetHeader(&zs, &head);
  }
  ~Impl() {
    if (ready) inflateEnd(&zs);
  }

  Result<size_t> Fault(Error e) {
    if (!failure) failure = std::move(e);
    return Fail(*failure);
  }

  // Refills the input buffer when it is empty; false at the end of the source.
  Result<bool> Fill() {
    if (zs.avail_in > 0) return true;
    if (inEOF) return false;
    auto n = in.Read(reinterpret_cast<char*>(buf), sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) {
      inEOF = true;
      return false;
    }
    zs.next_in = buf;
    zs.avail_in = static_cast<uInt>(*n);
    return true;
  }

  // After a member: starts the next one, or ends the stream.
  Result<size_t> NextMember() {
    for (;;) {
      auto more = Fill();
      if (!more) return Fault(more.error());
      if (!*more) {
        done = true;
        return 0;
      }
      if (zs.next_in[0] == 0x1f) break;
      while (zs.avail_in > 0 && zs.next_in[0] == 0) {
        ++zs.next_in;
        --zs.avail_in;
      }
      if (zs.avail_in > 0) return Fault(Error("gzip: invalid data after compressed stream"));
    }
    inflateReset(&zs);
    head = gz_header{};
    inflateGetHeader(&zs, &head);
    return 0;
  }

  Error DataError(int rc) {
    std::string text = ZlibText(zs, rc);
    if (head.done != 1) {
      // Still inside the header of a member.
      if (text == "incorrect header check") return Error("gzip: invalid header");
      return Error("gzip: invalid header: " + text);
    }
    return Error("gzip: " + text);
  }
};

GzipReader::GzipReader(Source& in) : impl_(std::make_unique<Impl>(in)) {}
GzipReader::~GzipReader() = default;

Result<size_t> GzipReader::Read(char* out, size_t n) {
  Impl& r = *impl_;
  if (r.failure) return Fail(*r.failure);
  if (r.done || n == 0) return 0;
  n = std::min<size_t>(n, 1u << 30);
  for (;;) {
    // What follows a member is looked at only when more data is asked for,
    // so a reader that stops at its own end marker never reaches it.
    if (r.memberEnded) {
      if (auto next = r.NextMember(); !next) return next;
      if (r.done) return 0;
      r.memberEnded = false;
    }
    auto more = r.Fill();
    if (!more) return r.Fault(more.error());
    r.zs.next_out = reinterpret_cast<Bytef*>(out);
    r.zs.avail_out = static_cast<uInt>(n);
    int rc = inflate(&r.zs, Z_NO_FLUSH);
    size_t produced = n - r.zs.avail_out;
    switch (rc) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        r.memberEnded = true;
        if (produced > 0) return produced;
        continue;
      case Z_BUF_ERROR:
        // No progress was possible: the input is used up before the end.
        if (!*more) return r.Fault(Error("gzip: unexpected EOF"));
        break;
      case Z_NEED_DICT:
        return r.Fault(Error("gzip: invalid header: preset dictionary"));
      case Z_DATA_ERROR:
        return r.Fault(r.DataError(rc));
      default:
        return r.Fault(Error("gzip: " + ZlibText(r.zs, rc)));
    }
    if (produced > 0) return produced;
    if (!*more) return r.Fault(Error("gzip: unexpected EOF"));
  }
}

}  // namespace zpa
