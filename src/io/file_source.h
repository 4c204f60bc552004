// A plain source over an open file.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "core/stream.h"
#include "io/files.h"

namespace zpa {

class FileSource : public Source {
 public:
  explicit FileSource(File& file) : file_(file) {}
  Result<size_t> Read(char* buf, size_t n) override { return file_.Read(buf, n); }

 private:
  File& file_;
};

}  // namespace zpa
