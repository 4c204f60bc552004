/*
 * Writes and reads tar archives in 512-byte blocks. TarWriter writes each regular file as a ustar
 * header, preceded by a pax 'x' entry when the name cannot be stored in ustar fields, then the
 * content padded to a block boundary; Close appends two zero blocks. BeginFile, Write, EndFile and
 * Close share the open_, remaining_ and written_ state, so an entry's content must reach its
 * declared size before the next entry or Close succeeds. TarReader::Next reads headers and applies
 * pax and GNU long-name records to the header after them. It leaves remaining_ and padding_ for
 * Read to consume, and the next Next call skips whatever is left. Header numbers may be octal text
 * or base-256, and a checksum matches as either an unsigned or a signed byte sum.
 */
#include "codec/tar.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zpa {

namespace {

constexpr size_t kBlock = 512;
using Block = std::array<char, kBlock>;

// Field offsets and widths of a ustar header block.
struct Field {
  size_t offset;
  size_t size;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
// Eleven octal digits reach 8^11 - 1, so sizes below 8589934592 stay octal; PutNumber switches to
// base-256 at that point.
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
// Both writing and checking count these eight bytes as spaces, since the field cannot hold a sum
// that includes itself.
constexpr Field kChksum{148, 8};
constexpr Field kTypeflag{156, 1};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kDevMajor{329, 8};
constexpr Field kDevMinor{337, 8};
// Next joins this field to the name with a slash, so a split path can reach 155 + 1 + 100 = 256
// bytes without pax.
constexpr Field kPrefix{345, 155};

// The largest pax or GNU long-name record set read into memory.
constexpr int64_t kMaxMetaSize = 1 << 20;

// Zero bytes needed to reach the next block boundary: 700 gives (512 - 188) % 512 = 324, and the
// outer modulo turns 512 into 0 rather than a whole block.
uint64_t Padding(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- writing ----

void PutString(Block& b, Field f, std::string_view s) {
  // An empty string leaves the zeroed field alone; a longer string is cut to the field width, and
  // one exactly as wide gets no NUL.
  if (s.empty()) return;
  std::memcpy(b.data() + f.offset, s.data(), std::min(s.size(), f.size));
}

// Zero-padded octal digits filling the field but for a final NUL. A value too
// large for them is written in base-256 (high bit of the first byte set).
void PutNumber(Block& b, Field f, uint64_t v) {
  // Octal is used when v < 8^digits: an 8-byte field takes 7 digits (below 2097152), a 12-byte
  // field 11 digits. The digits*3 >= 64 test keeps the shift defined.
  size_t digits = f.size - 1;
  if (digits * 3 >= 64 || v < (uint64_t{1} << (digits * 3))) {
    for (size_t i = digits; i-- > 0;) {
      b[f.offset + i] = static_cast<char>('0' + (v & 7));
      v >>= 3;
    }
    b[f.offset + digits] = '\0';
    return;
  }
  // Base-256 stores the value big-endian in bytes 1 to size-1 and sets 0x80 in byte 0, the
  // positive form ParseNumber reads back.
  for (size_t i = f.size; i-- > 1;) {
    b[f.offset + i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  b[f.offset] = static_cast<char>(0x80);
}

// The largest sum is 512 * 255 = 130560, below 8^6 = 262144, so MakeHeader's six octal digits
// always hold it.
unsigned HeaderSum(const Block& b) {
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    bool inChksum = i >= kChksum.offset && i < kChksum.offset + kChksum.size;
    sum += inChksum ? ' ' : static_cast<unsigned char>(b[i]);
  }
  return sum;
}

// A regular-file style header with every fixed field set.
Block MakeHeader(std::string_view name, std::string_view prefix, uint64_t size, uint32_t mode,
                 char typeflag) {
  // Zero-initialised, so unset fields such as the link name and owner names, and the unused tails
  // of strings, read as NULs.
  Block b{};
  PutString(b, kName, name);
  // Masked to permission, set-id and sticky bits; the entry type goes in the typeflag instead.
  PutNumber(b, kMode, mode & 07777);
  PutNumber(b, kUid, 0);
  PutNumber(b, kGid, 0);
  PutNumber(b, kSize, size);
  PutNumber(b, kMtime, 0);
  b[kTypeflag.offset] = typeflag;
  // The explicit length keeps the sixth byte, a NUL, which a plain literal view would drop.
  PutString(b, kMagic, std::string_view("ustar\0", 6));
  PutString(b, kVersion, "00");
  PutNumber(b, kDevMajor, 0);
  PutNumber(b, kDevMinor, 0);
  PutString(b, kPrefix, prefix);
  // Six octal digits, a NUL and a space.
  unsigned sum = HeaderSum(b);
  // The sum is taken only after every other field is set, because any field written later would be
  // missing from it.
  for (size_t i = 6; i-- > 0;) {
    b[kChksum.offset + i] = static_cast<char>('0' + (sum & 7));
    sum >>= 3;
  }
  b[kChksum.offset + 6] = '\0';
  b[kChksum.offset + 7] = ' ';
  return b;
}

// Splits an ASCII path longer than the name field at a slash into a prefix
// of at most 155 bytes and a name of at most 100; the longest prefix wins.
bool SplitPath(std::string_view path, std::string_view& prefix, std::string_view& name) {
  // Names of 100 bytes or less never need a split, and non-ASCII names are left to the pax path,
  // so both return false.
  if (path.size() <= kName.size || !IsASCII(path)) return false;
  // Only slashes within the first 156 bytes count, which keeps the prefix before the slash at 155
  // bytes or less.
  size_t limit = std::min(path.size(), kPrefix.size + 1);
  // A trailing slash is excluded as a split point because the name after it would be empty.
  if (limit == path.size() && path.back() == '/') --limit;
  size_t slash = path.substr(0, limit).rfind('/');
  // A slash at index 0 would give an empty prefix, which Next treats as no prefix, so the leading
  // slash would be lost.
  if (slash == std::string_view::npos || slash == 0) return false;
  // Example: 60 'p', '/', 50 'q', '/', 9 'n' is 121 bytes; the last slash is at 111, giving a
  // 111-byte prefix and a 9-byte name.
  size_t nameLen = path.size() - slash - 1;
  if (nameLen == 0 || nameLen > kName.size || slash > kPrefix.size) return false;
  prefix = path.substr(0, slash);
  name = path.substr(slash + 1);
  return true;
}

// "<length> key=value\n", the length counting the whole record.
std::string PaxRecord(std::string_view key, std::string_view value) {
  // The length prefix counts its own digits, so len is iterated to a fixed point. Example: key
  // "path" with a 130-byte value gives body 137; the guess 138 has three digits, so len becomes
  // 140, which is stable.
  size_t body = 1 + key.size() + 1 + value.size() + 1;
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) len = std::to_string(len).size() + body;
  return std::to_string(len) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// ---- reading ----

bool IsZero(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; });
}

std::string_view FieldText(const Block& b, Field f) {
  return std::string_view(b.data() + f.offset, f.size);
}

// A NUL-terminated string field.
std::string CString(std::string_view s) {
  // With no NUL the whole field is taken, as with a name of exactly 100 bytes.
  size_t nul = s.find('\0');
  return std::string(s.substr(0, nul));
}

// A numeric field: octal text padded with spaces or NULs, or base-256 when the
// first byte has its high bit set (its next bit giving the sign).
Result<int64_t> ParseNumber(std::string_view s, std::string_view what) {
  if (!s.empty() && (static_cast<unsigned char>(s[0]) & 0x80)) {
    // Bit 0x40 of the first byte marks a negative value. XOR with 0xff gives magnitude minus one,
    // and the final ~ undoes that: twelve 0xff bytes give x = 0 and the result -1.
    unsigned char inv = (static_cast<unsigned char>(s[0]) & 0x40) ? 0xff : 0;
    uint64_t x = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]) ^ inv;
      if (i == 0) c &= 0x7f;
      // This check comes before the shift, so significant bytes beyond 64 bits fail the field
      // instead of wrapping.
      if ((x >> 56) != 0) return Fail("invalid " + std::string(what) + " field in header");
      x = x << 8 | c;
    }
    if ((x >> 63) != 0) return Fail("invalid " + std::string(what) + " field in header");
    return inv ? ~static_cast<int64_t>(x) : static_cast<int64_t>(x);
  }
  // Spaces and NULs at either end are padding, and a field of padding only reads as 0. Example: "
  // 5 " followed by NULs gives 5.
  size_t b = s.find_first_not_of(std::string_view(" \0", 2));
  if (b == std::string_view::npos) return 0;
  size_t e = s.find_last_not_of(std::string_view(" \0", 2));
  s = s.substr(b, e - b + 1);
  uint64_t x = 0;
  for (char c : s) {
    // Interior spaces and the digits 8 and 9 fail; the x >> 60 test stops a three-bit shift from
    // losing bits.
    if (c < '0' || c > '7' || (x >> 60) != 0) {
      return Fail("invalid " + std::string(what) + " field in header");
    }
    x = x << 3 | static_cast<uint64_t>(c - '0');
  }
  if ((x >> 63) != 0) return Fail("invalid " + std::string(what) + " field in header");
  return static_cast<int64_t>(x);
}

// Checks the stored checksum against the unsigned and the signed byte sums
// (old writers used signed chars).
bool ChecksumMatches(const Block& b) {
  // A checksum field that cannot be parsed counts as a mismatch, so Next reports it as a checksum
  // fault.
  auto stored = ParseNumber(FieldText(b, kChksum), "checksum");
  if (!stored) return false;
  int64_t usum = 0, ssum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    bool inChksum = i >= kChksum.offset && i < kChksum.offset + kChksum.size;
    usum += inChksum ? ' ' : static_cast<unsigned char>(b[i]);
    // Bytes of 0x80 and above count negatively here: a name byte 0xe9 adds 233 to usum but -23 to
    // ssum.
    ssum += inChksum ? ' ' : static_cast<signed char>(b[i]);
  }
  return *stored == usum || *stored == ssum;
}

// Entry types whose size field does not count content blocks.
bool HeaderOnly(char typeflag) {
  // Next gives these ustar link, device, directory and FIFO types no content, whatever their size
  // field says.
  return typeflag == '1' || typeflag == '2' || typeflag == '3' || typeflag == '4' ||
         typeflag == '5' || typeflag == '6';
}

// Parses "<length> key=value\n" records; later keys override earlier ones.
Status ParsePax(std::string_view data, std::optional<std::string>& path,
                std::optional<int64_t>& size) {
  while (!data.empty()) {
    size_t sp = data.find(' ');
    // A length of at most 19 digits stays below 10^19 and so fits uint64 without overflow.
    if (sp == std::string_view::npos || sp == 0 || sp > 19) return Fail("invalid pax record");
    uint64_t len = 0;
    for (char c : data.substr(0, sp)) {
      if (c < '0' || c > '9') return Fail("invalid pax record");
      len = len * 10 + static_cast<uint64_t>(c - '0');
    }
    // The shortest record is the digits, a space, a one-byte key, '=' and a newline, hence sp + 4.
    // Example: "13 size=0004\n" is exactly 13 bytes.
    if (len < sp + 4 || len > data.size()) return Fail("invalid pax record");
    std::string_view rec = data.substr(0, static_cast<size_t>(len));
    data.remove_prefix(static_cast<size_t>(len));
    // A length that stops before the newline fails here: "10 path=abc\n" yields a record ending in
    // 'b'.
    if (rec.back() != '\n') return Fail("invalid pax record");
    std::string_view kv = rec.substr(sp + 1, rec.size() - sp - 2);
    size_t eq = kv.find('=');
    // An empty key is rejected; an empty value is accepted.
    if (eq == std::string_view::npos || eq == 0) return Fail("invalid pax record");
    std::string_view key = kv.substr(0, eq);
    std::string_view value = kv.substr(eq + 1);
    if (key == "path") {
      // Taken as it is, NUL bytes included: judging the name is the caller's job.
      path = std::string(value);
    } else if (key == "size") {
      bool neg = !value.empty() && value[0] == '-';
      std::string_view digits = neg ? value.substr(1) : value;
      // With at most 18 digits, v stays below 10^18 and cannot overflow int64. A leading '-' is
      // kept, so negative sizes pass through.
      if (digits.empty() || digits.size() > 18) return Fail("invalid pax size record");
      int64_t v = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return Fail("invalid pax size record");
        v = v * 10 + (c - '0');
      }
      size = neg ? -v : v;
    }
  }
  return {};
}

}  // namespace

// ---- TarWriter ----

Status TarWriter::BeginFile(std::string_view name, uint64_t size, uint32_t mode) {
  // An open entry is ended first, so BeginFile fails with EndFile's error if the previous content
  // fell short.
  if (closed_) return Fail("tar: write after close");
  if (open_) {
    if (auto st = EndFile(); !st) return st;
  }
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return Fail("tar: invalid entry name");
  }
  std::string_view prefix;
  std::string_view shortName = name;
  // Names over 100 bytes try a prefix split first; a non-ASCII name of any length fails SplitPath
  // and takes the pax branch.
  if (name.size() > kName.size || !IsASCII(name)) {
    if (!SplitPath(name, prefix, shortName)) {
      // A pax header carries the real name; the ustar fields get an ASCII
      // stand-in that readers do not use.
      std::string ascii(name);
      // Each byte of 0x80 or above becomes '_', so the fallback ustar fields hold ASCII only.
      for (char& c : ascii) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '_';
      }
      std::string records = PaxRecord("path", name);
      std::string paxName = "PaxHeaders/" + ascii.substr(ascii.rfind('/') + 1);
      Block pax = MakeHeader(std::string_view(paxName).substr(0, kName.size), "", records.size(),
                             0644, 'x');
      if (auto st = out_.Write(std::string_view(pax.data(), kBlock)); !st) return st;
      // The record data is padded here because open_ is still false, so EndFile would not pad it.
      records.append(static_cast<size_t>(Padding(records.size())), '\0');
      if (auto st = out_.Write(records); !st) return st;
      std::string_view asciiPrefix, asciiName;
      if (!SplitPath(ascii, asciiPrefix, asciiName)) {
        asciiPrefix = {};
        asciiName = std::string_view(ascii).substr(0, kName.size);
      }
      Block b = MakeHeader(asciiName, asciiPrefix, size, mode, '0');
      if (auto st = out_.Write(std::string_view(b.data(), kBlock)); !st) return st;
      open_ = true;
      remaining_ = size;
      written_ = 0;
      return {};
    }
  }
  Block b = MakeHeader(shortName, prefix, size, mode, '0');
  if (auto st = out_.Write(std::string_view(b.data(), kBlock)); !st) return st;
  open_ = true;
  remaining_ = size;
  written_ = 0;
  return {};
}

Status TarWriter::Write(std::string_view data) {
  if (!open_) return Fail("tar: write outside an entry");
  // Data beyond the remaining size is refused before anything is written, so a shorter retry is
  // still possible.
  if (data.size() > remaining_) return Fail("tar: write too long");
  if (auto st = out_.Write(data); !st) return st;
  // The counters move only after the sink accepts the bytes.
  remaining_ -= data.size();
  written_ += data.size();
  return {};
}

Status TarWriter::EndFile() {
  if (!open_) return {};
  // On a short entry open_ stays true, so the caller can still Write the missing bytes and then
  // call EndFile or Close again.
  if (remaining_ > 0) {
    return Fail("tar: missed writing " + std::to_string(remaining_) + " bytes");
  }
  open_ = false;
  static const char kZeros[kBlock] = {};
  uint64_t pad = Padding(written_);
  if (pad > 0) return out_.Write(std::string_view(kZeros, static_cast<size_t>(pad)));
  return {};
}

Status TarWriter::Close() {
  // A second Close does nothing. If EndFile fails, closed_ stays false, so Close can be retried.
  if (closed_) return {};
  if (auto st = EndFile(); !st) return st;
  closed_ = true;
  static const char kZeros[2 * kBlock] = {};
  return out_.Write(std::string_view(kZeros, sizeof kZeros));
}

// ---- TarReader ----

Result<size_t> TarReader::ReadFull(char* buf, size_t n) {
  // Loops over short reads and stops early only at end of input, returning the count so far; the
  // caller tells 0 (a clean boundary) from a partial block.
  size_t got = 0;
  while (got < n) {
    auto r = in_.Read(buf + got, n - got);
    if (!r) return Fail(r.error());
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

// Discards n bytes in chunks of up to 8192; unlike ReadFull, input that ends early is an error.
Status TarReader::Skip(uint64_t n) {
  char buf[8192];
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof buf));
    auto r = in_.Read(buf, want);
    if (!r) return Fail(r.error());
    if (*r == 0) return Fail("unexpected EOF");
    n -= *r;
  }
  return {};
}

Result<std::string> TarReader::ReadMeta(int64_t size) {
  // Negative sizes and sizes over 1 MiB fail before any memory is allocated.
  if (size < 0) return Fail("invalid size field in header");
  if (size > kMaxMetaSize) return Fail("pax or long-name header is larger than 1048576 bytes");
  std::string data(static_cast<size_t>(size), '\0');
  auto got = ReadFull(data.data(), data.size());
  if (!got) return Fail(got.error());
  if (*got < data.size()) return Fail("unexpected EOF");
  // Consumes the record padding so the next header read starts on a block boundary.
  if (auto st = Skip(Padding(static_cast<uint64_t>(size))); !st) return Fail(st.error());
  return data;
}

// The header loop: pax and GNU records apply to the header after them, so the
// loop and its carried state stay in one function (over 60 lines).
Result<std::optional<TarEntry>> TarReader::Next() {
  if (done_) return std::optional<TarEntry>();
  // Skips the unread content of the previous entry and its padding, so callers need not read
  // entries to the end.
  if (auto st = Skip(remaining_ + padding_); !st) return Fail(st.error());
  remaining_ = padding_ = 0;

  // Metadata from pax and GNU records, kept across loop iterations until a real header arrives.
  std::optional<std::string> paxPath;
  std::optional<int64_t> paxSize;
  std::optional<std::string> longName;
  for (;;) {
    Block b;
    auto got = ReadFull(b.data(), kBlock);
    if (!got) return Fail(got.error());
    if (*got == 0) {  // the data ends at a header boundary
      // Pending metadata with no header after it means the input was cut short.
      if (paxPath || paxSize || longName) return Fail("unexpected EOF");
      done_ = true;
      return std::optional<TarEntry>();
    }
    if (*got < kBlock) return Fail("unexpected EOF");
    // After one zero block at most one more block is read, and it must be zero or absent; nothing
    // past it is ever requested.
    if (IsZero(b)) {
      got = ReadFull(b.data(), kBlock);
      if (!got) return Fail(got.error());
      if (*got > 0 && *got < kBlock) return Fail("unexpected EOF");
      if (*got == kBlock && !IsZero(b))
        return Fail("invalid tar header: zero block followed by data");
      done_ = true;
      return std::optional<TarEntry>();
    }
    if (!ChecksumMatches(b)) return Fail("invalid tar header checksum");

    char typeflag = b[kTypeflag.offset];
    if (typeflag == '\0') typeflag = '0';
    auto size = ParseNumber(FieldText(b, kSize), "size");
    if (!size) return Fail(size.error());

    // 'K' content is read and thrown away, so it only moves the stream past itself.
    if (typeflag == 'x' || typeflag == 'L' || typeflag == 'K') {
      auto meta = ReadMeta(*size);
      if (!meta) return Fail(meta.error());
      if (typeflag == 'x') {
        if (auto st = ParsePax(*meta, paxPath, paxSize); !st) return Fail(st.error());
      } else if (typeflag == 'L') {
        longName = CString(*meta);
      }
      continue;  // these apply to the entry that follows
    }

    TarEntry entry;
    entry.Typeflag = typeflag;
    entry.Name = CString(FieldText(b, kName));
    std::string_view magic = FieldText(b, kMagic);
    // The prefix is used only with this exact six-byte magic; headers with any other magic use the
    // name field alone.
    if (magic == std::string_view("ustar\0", 6)) {
      std::string prefix = CString(FieldText(b, kPrefix));
      if (!prefix.empty()) entry.Name = prefix + "/" + entry.Name;
    }
    entry.Size = *size;
    // Applied in this order, so a GNU long name wins over a pax path when both come before the
    // header.
    if (paxPath) entry.Name = *paxPath;
    if (paxSize) entry.Size = *paxSize;
    if (longName) entry.Name = *longName;

    // Header-only types and sizes of zero or below leave remaining_ at 0, so Read returns 0 and
    // the next Next skips nothing.
    if (!HeaderOnly(typeflag) && entry.Size > 0) {
      remaining_ = static_cast<uint64_t>(entry.Size);
      padding_ = Padding(remaining_);
    }
    return std::optional<TarEntry>(std::move(entry));
  }
}

Result<size_t> TarReader::Read(char* buf, size_t n) {
  // Returns 0 at the end of the entry without reading; the padding is left for Next to skip.
  if (remaining_ == 0 || n == 0) return 0;
  // Never asks for more than the entry holds, so Read cannot reach into the next header.
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  auto r = in_.Read(buf, want);
  if (!r) return Fail(r.error());
  if (*r == 0) return Fail("unexpected EOF");
  remaining_ -= *r;
  return *r;
}

}  // namespace zpa
