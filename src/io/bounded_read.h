// Whole-file reads with a bound on the size: a file over the bound is refused
// with one message, "<name> is larger than <most> bytes", of the kind
// ErrorKind::TooLarge, and no more than one byte past the bound is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/env.h"
#include "io/files.h"

namespace zpa {

// "<name> is larger than <most> bytes", of the kind ErrorKind::TooLarge: how a
// file, or a text read from one, over its bound is refused.
Error TooLargeError(std::string_view name, uint64_t most);

// The whole of the file at `path`, opened by File::OpenRegular (`link` as
// there), when it holds at most `most` bytes; a larger one fails with
// TooLargeError(name, most), `name` being the path unless given. The file is
// read to its end as it is then, however its size was when it was opened:
// one that grows past `most` while it is read is refused once it has. It is
// closed before the answer, and a failed close is reported.
Result<std::string> ReadBounded(Env& env, const std::string& path, uint64_t most,
                                LastLink link = LastLink::Refuse, std::string_view name = {});

// The same of a file opened already, read from its position to its end into
// `buf`, which is made most + 1 bytes long first and never moved, so that no
// copy of the bytes is left anywhere else: a caller reading a secret wipes
// `buf` once done. Returns how many bytes were read; the file stays open.
// `name` is the file's path unless given.
Result<size_t> ReadBoundedInto(File& file, std::vector<char>& buf, uint64_t most,
                               std::string_view name = {});

}  // namespace zpa
