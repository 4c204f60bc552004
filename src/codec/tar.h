// The package tar layer. The writer emits ustar headers exactly as packages
// fix them (mode, mtime 0, owners 0, prefix split, a pax `path` record for
// names a ustar header cannot hold); the reader understands ustar, pax
// (`path`, `size`) and GNU long names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"

namespace zpa {

class TarWriter {
 public:
  explicit TarWriter(Sink& out) : out_(out) {}
  // Writes the header(s) of one regular file of `size` bytes with `mode`.
  Status BeginFile(std::string_view name, uint64_t size, uint32_t mode);
  // Content of the current file; the total must equal the declared size.
  Status Write(std::string_view data);
  // Pads the current file to a block boundary.
  Status EndFile();
  // Two zero blocks; nothing after them.
  Status Close();

 private:
  Sink& out_;
  uint64_t remaining_ = 0;
  uint64_t written_ = 0;
  bool open_ = false;    // an entry's content is being written
  bool closed_ = false;  // the end marker is written
};

struct TarEntry {
  // After pax/GNU long-name records. The ustar name and prefix fields and a
  // GNU long name end at their first NUL; a pax path is kept whole, so it may
  // hold any byte and callers must check it.
  std::string Name;
  char Typeflag = '0';  // '\0' is reported as '0'
  int64_t Size = 0;     // may be negative when a header says so
};

class TarReader {
 public:
  explicit TarReader(Source& in) : in_(in) {}
  // The next entry, or nullopt at the end of the archive. Header faults and
  // early ends fail with a cause the caller wraps as "read tar: %w".
  Result<std::optional<TarEntry>> Next();
  // Reads content of the current entry; 0 at its end.
  Result<size_t> Read(char* buf, size_t n);

 private:
  Result<size_t> ReadFull(char* buf, size_t n);
  Status Skip(uint64_t n);
  Result<std::string> ReadMeta(int64_t size);

  Source& in_;
  uint64_t remaining_ = 0;
  uint64_t padding_ = 0;
  bool done_ = false;  // the end of the archive was reached
};

}  // namespace zpa
