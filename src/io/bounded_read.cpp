/*
 * Reads whole files under a size bound and refuses any file over it with TooLargeError.
 * ReadBounded opens by path, grows a string one chunk at a time up to one byte past the bound,
 * closes the file and only then checks the size. ReadBoundedInto fills a caller's buffer, sized
 * once, from an open file's position.
 */
#include "io/bounded_read.h"

#include <sys/stat.h>

#include <algorithm>

namespace zpa {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::string_view nameOr(std::string_view name, const std::string& path) {
  return name.empty() ? std::string_view(path) : name;
}

}  // namespace

Error TooLargeError(std::string_view name, uint64_t most) {
  return Error(std::string(name) + " is larger than " + std::to_string(most) + " bytes",
               ErrorKind::TooLarge);
}

Result<std::string> ReadBounded(Env& env, const std::string& path, uint64_t most, LastLink link,
                                std::string_view name) {
  Result<File> file = File::OpenRegular(env, path, link);
  if (!file) return Fail(file.error());
  // Up to one byte past the bound tells a file over it.
  const uint64_t want = most == UINT64_MAX ? most : most + 1;
  std::string data;
  // The size at opening is only a hint for the buffer: the file is read to
  // its end whatever it holds by then.
  if (Result<struct stat> st = file->Stat(); st && st->st_size > 0) {
    // Capped at most + 1, so a large st_size allocates no more than can be read: st_size 1 GiB
    // with most 10 reserves 11.
    data.reserve(static_cast<size_t>(std::min(static_cast<uint64_t>(st->st_size), most)) + 1);
  }
  while (data.size() < want) {
    const size_t old = data.size();
    // Never asks past `want`: with most 10, want 11 and old 0, the chunk is 11.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kReadChunk, want - old));
    data.resize(old + chunk);
    Result<size_t> n = file->Read(data.data() + old, chunk);
    if (!n) return Fail(n.error());
    data.resize(old + *n);
    if (*n == 0) break;
  }
  // The close comes before the bound check, so a failed close is reported even for a file that is
  // too large.
  if (Status closed = file->Close(); !closed) return Fail(closed.error());
  if (data.size() > most) return Fail(TooLargeError(nameOr(name, path), most));
  return data;
}

Result<size_t> ReadBoundedInto(File& file, std::vector<char>& buf, uint64_t most,
                               std::string_view name) {
  // Sized before any read and never resized, so one byte read past `most` proves the file too
  // large.
  buf.assign(static_cast<size_t>(most) + 1, '\0');
  size_t done = 0;
  while (done < buf.size()) {
    Result<size_t> n = file.Read(buf.data() + done, buf.size() - done);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    done += *n;
  }
  if (done > most) return Fail(TooLargeError(nameOr(name, file.path()), most));
  return done;
}

}  // namespace zpa
