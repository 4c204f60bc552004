// The layers of a package archive and the package file opened for reading.
#include "verify/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "io/file_source.h"
#include "manifest/paths.h"
#include "work/read_ahead.h"

namespace zpa {

namespace {

// How far a gzip header has been seen (RFC 1952, section 2.3).
enum class HeaderState { Valid, Invalid, Incomplete };

constexpr uint8_t kFlagHeaderCRC = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagReserved = 0xe0;

// The longest header prefix looked at before the decompressor is left to judge.
constexpr size_t kMaxHeaderPrefix = 1 << 20;

HeaderState checkGzipHeader(std::string_view h) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(h[i]); };
  if (h.size() > 0 && byte(0) != 0x1f) return HeaderState::Invalid;
  if (h.size() > 1 && byte(1) != 0x8b) return HeaderState::Invalid;
  if (h.size() > 2 && byte(2) != 8) return HeaderState::Invalid;
  if (h.size() > 3 && (byte(3) & kFlagReserved) != 0) return HeaderState::Invalid;
  if (h.size() < 10) return HeaderState::Incomplete;
  uint8_t flags = byte(3);
  size_t pos = 10;
  if (flags & kFlagExtra) {
    if (h.size() < pos + 2) return HeaderState::Incomplete;
    pos += 2 + (static_cast<size_t>(byte(pos)) | static_cast<size_t>(byte(pos + 1)) << 8);
    if (h.size() < pos) return HeaderState::Incomplete;
  }
  for (uint8_t text : {kFlagName, kFlagComment}) {
    if ((flags & text) == 0) continue;
    size_t end = h.find('\0', pos);
    if (end == std::string_view::npos) return HeaderState::Incomplete;
    pos = end + 1;
  }
  if ((flags & kFlagHeaderCRC) && h.size() < pos + 2) return HeaderState::Incomplete;
  return HeaderState::Valid;
}

// Yields the bytes read ahead for the header check, then the rest of the file.
class ReplaySource : public Source {
 public:
  explicit ReplaySource(Source& rest) : rest_(rest) {}
  std::string head;

  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ < head.size()) {
      size_t k = std::min(n, head.size() - pos_);
      std::memcpy(buf, head.data() + pos_, k);
      pos_ += k;
      if (pos_ == head.size()) {
        std::string().swap(head);
        pos_ = 0;
      }
      return k;
    }
    return rest_.Read(buf, n);
  }

  // Reads ahead until the gzip header can be judged.
  Result<HeaderState> ReadHeader() {
    char buf[4096];
    while (true) {
      HeaderState state = checkGzipHeader(head);
      if (state != HeaderState::Incomplete || head.size() >= kMaxHeaderPrefix) {
        return state == HeaderState::Incomplete ? HeaderState::Valid : state;
      }
      auto n = rest_.Read(buf, sizeof buf);
      if (!n) return Fail(n.error());
      if (*n == 0) return HeaderState::Incomplete;
      head.append(buf, *n);
    }
  }

 private:
  Source& rest_;
  size_t pos_ = 0;
};

// The content of the current tar entry, with read failures in tar words.
class EntrySource : public Source {
 public:
  explicit EntrySource(TarReader& tar) : tar_(tar) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = tar_.Read(buf, n);
    if (!got) return FailWrap("read tar", got.error());
    return got;
  }

 private:
  TarReader& tar_;
};

// The gzip layer as the read-ahead reads it: a call never goes on past the
// end of a member, which is where the read-ahead holds.
class MemberSource : public Source {
 public:
  explicit MemberSource(GzipReader& gzip) : gzip_(gzip) {}
  Result<size_t> Read(char* buf, size_t n) override { return gzip_.ReadInMember(buf, n); }

 private:
  GzipReader& gzip_;
};

}  // namespace

// Opens without waiting for a writer when the path names a FIFO (which then
// reads as empty), and reads in blocking mode afterwards.
Result<File> OpenPackageFile(Env& env, const std::string& path) {
  SysResult<int> fd = env.Open(path, OpenMode::NoBlock);
  if (!fd) return Fail(Error::System("open", path, fd.error()));
  File file(env, *fd, path);
  if (SysStatus blocking = env.SetBlocking(*fd, path); !blocking) {
    return Fail(Error::System("open", path, blocking.error()));
  }
  return file;
}

struct PackageArchive::Impl {
  Impl(File&& f) : owned(std::move(f)), file(owned), raw(file) {}
  Impl(Source& in, bool readAhead, ReadAhead::Companion companion)
      : raw(in),
        ahead(readAhead ? std::make_unique<ReadAhead>(members, 1 << 20, 4, std::move(companion),
                                                      [this] { return gzip.AtMemberEnd(); })
                        : nullptr) {}
  File owned;  // when the archive opened the file itself
  FileSource file{owned};
  Source& raw;
  ReplaySource replay{raw};
  GzipReader gzip{replay};
  MemberSource members{gzip};
  // Inflates ahead of the tar reader, in megabyte chunks (few hand-overs),
  // never into the member after the one the tar reader is in: what follows
  // the member that holds the end marker is not read.
  std::unique_ptr<ReadAhead> ahead;
  TarReader tar{ahead ? static_cast<Source&>(*ahead) : gzip};
  EntrySource entry{tar};
};

std::string DisplayName(std::string_view name) {
  // Quote escapes only the double quote and the backslash among printable
  // characters; any other escape marks a character not fit to show as it is.
  std::string quoted = Quote(name);
  size_t printableEscapes =
      std::count(name.begin(), name.end(), '"') + std::count(name.begin(), name.end(), '\\');
  if (quoted.size() == name.size() + 2 + printableEscapes) return std::string(name);
  return quoted;
}

PackageArchive::PackageArchive() = default;
PackageArchive::~PackageArchive() = default;

Result<std::unique_ptr<PackageArchive>> PackageArchive::Open(Env& env, const std::string& path) {
  auto file = OpenPackageFile(env, path);
  if (!file) return Fail(file.error());
  return start(std::make_unique<Impl>(std::move(*file)));
}

Result<std::unique_ptr<PackageArchive>> PackageArchive::Open(Source& raw, bool readAhead,
                                                             ReadAhead::Companion companion) {
  return start(std::make_unique<Impl>(raw, readAhead, std::move(companion)));
}

Result<std::unique_ptr<PackageArchive>> PackageArchive::start(std::unique_ptr<Impl> parts) {
  std::unique_ptr<PackageArchive> archive(new PackageArchive());
  archive->impl_ = std::move(parts);
  Impl& impl = *archive->impl_;

  auto state = impl.replay.ReadHeader();
  if (!state) return Fail(state.error());
  if (*state == HeaderState::Valid) return archive;

  // Not a gzip stream: report the decompressor's own words where it has
  // some, ours where it stays silent (an empty file, say).
  bool empty = impl.replay.head.empty();
  char probe[512];
  auto got = impl.gzip.Read(probe, sizeof probe);
  if (!got) return FailWrap("open gzip stream", got.error());
  if (*state == HeaderState::Invalid) return FailWrap("open gzip stream", Error("invalid header"));
  return FailWrap("open gzip stream", Error(empty ? "EOF" : "unexpected EOF"));
}

Result<std::optional<TarEntry>> PackageArchive::Next() {
  auto next = impl_->tar.Next();
  if (!next) return FailWrap("read tar", next.error());
  if (!next->has_value()) return std::optional<TarEntry>();
  auto clean = CleanPackagePath((*next)->Name);
  if (!clean) return Fail(clean.error());
  return next;
}

Source& PackageArchive::Content() { return impl_->entry; }

ReadAhead* PackageArchive::Ahead() { return impl_->ahead.get(); }

GzipReader& PackageArchive::Gzip() { return impl_->gzip; }

}  // namespace zpa
