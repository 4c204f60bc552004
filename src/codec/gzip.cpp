#include "codec/gzip.h"
#include "codec/gzip_format.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace zpa {

namespace {

// What FinishMember inflates at a time.
constexpr size_t kScratchSize = 64 * 1024;
// The file is taken in large pieces: fewer system calls.
constexpr size_t kReadBufferSize = 256 * 1024;
// How many bytes before the unread part stay in the buffer across a refill.
// The inflater loads input into a 64-bit bit buffer and may hand whole bytes
// of it back, some of them from an earlier fill: those bytes must still be
// there for it to read again.
constexpr size_t kKeepBehind = 8;

using gzipformat::GetLE32;
using gzipformat::ZlibText;

}  // namespace

// Members follow one another until the input ends. After a member, zero bytes
// up to the end of the input are taken as padding (as some tape and transfer
// tools add); any other byte that does not begin a new member is an error,
// so that damage after a member is never passed over silently.
//
// zlib reads each member's header (and judges it, header CRC included); the
// deflate data is then inflated raw by ISA-L, about twice as fast as zlib,
// which keeps the CRC-32 of what it writes; the trailer is read and judged
// here: the CRC-32 is compared as soon as its four bytes are in, then the
// length, with zlib's words for either. Damaged deflate data is reported in
// zlib's words; ISA-L tells fewer kinds of damage apart, so one word stands
// for each of its kinds.
//
// Neither library moves the input position itself: each call is handed the
// unread bytes, and Consumed takes what it reports back, checked, never by
// unchecked pointer arithmetic. After an error nothing moves, and the reader
// only repeats that error.
struct GzipReader::Impl {
  Source& in;
  z_stream zs{};
  gz_header head{};
  inflate_state isal;
  bool ready = false;
  bool inEOF = false;   // the source has ended
  bool done = false;    // the last member has ended
  bool memberEnded = false;  // a member has ended; what follows is not looked at yet
  bool inHeader = true;  // the member's header is still to be read
  uint32_t size = 0;    // the member's length modulo 2^32
  std::optional<Error> failure;
  std::string scratch;  // where FinishMember inflates what it discards
  // The unread part of `buf`; `behind` bytes of the stream before `next`
  // are still in `buf` too.
  unsigned char* next = nullptr;
  size_t avail = 0;
  size_t behind = 0;
  unsigned char buf[kKeepBehind + kReadBufferSize];

  explicit Impl(Source& s) : in(s) {
    int rc = inflateInit2(&zs, 15 + 16);
    if (rc != Z_OK) {
      failure = Error("gzip: " + ZlibText(zs, rc));
      return;
    }
    ready = true;
    inflateGetHeader(&zs, &head);
    isal_inflate_init(&isal);
  }
  ~Impl() {
    if (ready) inflateEnd(&zs);
  }

  Result<size_t> Fault(Error e) {
    if (!failure) failure = std::move(e);
    return Fail(*failure);
  }

  // Refills the input buffer when it is empty; false at the end of the source.
  // The last bytes read stay just before the new ones (see kKeepBehind).
  Result<bool> Fill() {
    if (avail > 0) return true;
    if (inEOF) return false;
    unsigned char kept[kKeepBehind];
    const size_t keep = std::min(behind, kKeepBehind);
    if (keep > 0) std::memcpy(kept, next - keep, keep);
    unsigned char* fresh = buf + kKeepBehind;
    auto n = in.Read(reinterpret_cast<char*>(fresh), kReadBufferSize);
    if (!n) return Fail(n.error());
    if (*n == 0) {
      inEOF = true;
      return false;
    }
    if (keep > 0) std::memcpy(fresh - keep, kept, keep);
    next = fresh;
    avail = *n;
    behind = keep;
    return true;
  }

  void Skip(size_t k) {
    next += k;
    avail -= k;
    behind += k;
  }

  // Takes the input position a decompressor reports after a call that was
  // given the `avail` bytes at `next`: what it left unread, `left`. It never
  // consumes more than it was given; it may give back bytes it had read
  // before (held in its bit buffer), as long as they are still in the
  // buffer. Anything else is a broken promise of the library, reported
  // rather than followed.
  Status Consumed(uint64_t left) {
    if (left <= avail) {
      Skip(static_cast<size_t>(avail - left));
      return {};
    }
    const uint64_t back = left - avail;
    if (back > behind) {
      Fault(Error("gzip: inflater gave back more input than it was given"));
      return Fail(*failure);
    }
    next -= back;
    avail += back;
    behind -= back;
    return {};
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
      if (next[0] == 0x1f) break;
      while (avail > 0 && next[0] == 0) Skip(1);
      if (avail > 0) return Fault(Error("gzip: invalid data after compressed stream"));
    }
    inflateReset2(&zs, 15 + 16);
    head = gz_header{};
    inflateGetHeader(&zs, &head);
    inHeader = true;
    return 0;
  }

  Error HeaderError(int rc) {
    // zlib sets done to -1 when the stream does not begin with gzip's magic
    // bytes (its "incorrect header check"); that is plainly not gzip.
    if (head.done == -1) return Error("gzip: invalid header");
    return Error("gzip: invalid header: " + ZlibText(zs, rc));
  }

  // Reads the member's header; the deflate data follows it in the input.
  Result<size_t> ReadHeader() {
    while (head.done != 1) {
      auto more = Fill();
      if (!more) return Fault(more.error());
      unsigned char none;
      zs.next_in = next;
      zs.avail_in = static_cast<uInt>(avail);
      zs.next_out = &none;
      zs.avail_out = 0;
      // Stops at the first deflate block, with nothing inflated yet.
      int rc = inflate(&zs, Z_BLOCK);
      // An error is returned before the input moves.
      if (rc == Z_DATA_ERROR) return Fault(HeaderError(rc));
      if (rc == Z_BUF_ERROR && !*more) return Fault(Error("gzip: unexpected EOF"));
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fault(Error("gzip: " + ZlibText(zs, rc)));
      if (auto taken = Consumed(zs.avail_in); !taken) return Fail(taken.error());
    }
    // What zlib has consumed is exactly the header: the deflate data follows.
    isal_inflate_reset(&isal);
    // Raw deflate; the inflater keeps the CRC-32 of what it writes (the
    // trailer is still read and judged here).
    isal.crc_flag = ISAL_GZIP_NO_HDR;
    inHeader = false;
    size = 0;
    return 0;
  }

  // Reads the CRC-32 and ISIZE after the deflate data and checks them. The
  // inflater may hold the first of these bytes in its bit buffer already.
  Result<size_t> ReadTrailer() {
    unsigned char trailer[8];
    size_t have = 0;
    const int held = isal.read_in_length;
    uint64_t bits = held > 0 ? isal.read_in >> (held % 8) : 0;
    for (int k = held / 8; k > 0 && have < sizeof trailer; --k, bits >>= 8) {
      trailer[have++] = static_cast<unsigned char>(bits);
    }
    for (;;) {
      if (have >= 4 && GetLE32(trailer) != isal.crc)
        return Fault(Error("gzip: incorrect data check"));
      if (have == sizeof trailer) break;
      auto more = Fill();
      if (!more) return Fault(more.error());
      if (!*more) return Fault(Error("gzip: unexpected EOF"));
      size_t take = std::min(avail, sizeof trailer - have);
      std::memcpy(trailer + have, next, take);
      Skip(take);
      have += take;
    }
    if (GetLE32(trailer + 4) != size) return Fault(Error("gzip: incorrect length check"));
    memberEnded = true;
    return 0;
  }

  // Inflates from the current member into `out`. Returns 0 only when the
  // member has ended, its trailer checked (memberEnded is then set); the
  // source is not read beyond the trailer.
  Result<size_t> InflateSome(char* out, size_t n) {
    for (;;) {
      if (inHeader) {
        if (auto head = ReadHeader(); !head) return head;
      }
      auto more = Fill();
      if (!more) return Fault(more.error());
      isal.next_in = next;
      isal.avail_in = static_cast<uint32_t>(avail);
      isal.next_out = reinterpret_cast<uint8_t*>(out);
      isal.avail_out = static_cast<uint32_t>(n);
      int rc = isal_inflate(&isal);
      // An error is returned before the input moves: what the inflater
      // left in its fields then is not to be trusted.
      if (rc < 0) return Fault(InflateError(rc));
      if (isal.avail_out > n)
        return Fault(Error("gzip: inflater wrote more than it was given room for"));
      if (auto taken = Consumed(isal.avail_in); !taken) return Fail(taken.error());
      size_t produced = n - isal.avail_out;
      size += static_cast<uint32_t>(produced);
      if (isal.block_state == ISAL_BLOCK_FINISH) {
        // The trailer is judged before the member's last bytes are handed
        // out, wherever the input happens to be cut.
        if (auto end = ReadTrailer(); !end) return end;
        return produced;
      }
      if (produced > 0) return produced;
      if (!*more) return Fault(Error("gzip: unexpected EOF"));
    }
  }

  // ISA-L's error codes in zlib's words for the same damage.
  static Error InflateError(int rc) {
    switch (rc) {
      case ISAL_INVALID_BLOCK: return Error("gzip: invalid block type");
      case ISAL_INVALID_SYMBOL: return Error("gzip: invalid literal/length code");
      case ISAL_INVALID_LOOKBACK: return Error("gzip: invalid distance too far back");
      default: return Error("gzip: inflate error " + std::to_string(rc));
    }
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
    auto got = r.InflateSome(out, n);
    if (!got || *got > 0) return got;
  }
}

Error TooMuchAfterEndError(int64_t limit) {
  return Error("gzip: more than " + std::to_string(limit) + " bytes after the end of the archive",
               ErrorKind::TooMuchAfterEnd);
}

Status GzipReader::FinishMember(int64_t limit) {
  Impl& r = *impl_;
  if (r.failure) return Fail(*r.failure);
  if (r.done || r.memberEnded) return {};
  if (r.scratch.empty()) r.scratch.resize(kScratchSize);
  int64_t rest = 0;
  while (!r.memberEnded) {
    auto got = r.InflateSome(r.scratch.data(), r.scratch.size());
    if (!got) return Fail(got.error());
    rest += static_cast<int64_t>(*got);
    if (rest > limit) {
      r.Fault(TooMuchAfterEndError(limit));
      return Fail(*r.failure);
    }
  }
  return {};
}

Result<size_t> GzipReader::ReadInMember(char* out, size_t n) {
  Impl& r = *impl_;
  if (r.failure) return Fail(*r.failure);
  if (r.done || n == 0) return 0;
  n = std::min<size_t>(n, 1u << 30);
  if (r.memberEnded) {
    if (auto next = r.NextMember(); !next) return next;
    if (r.done) return 0;
    r.memberEnded = false;
  }
  return r.InflateSome(out, n);
}

bool GzipReader::AtMemberEnd() const {
  const Impl& r = *impl_;
  return r.memberEnded && !r.done && !r.failure;
}

}  // namespace zpa
