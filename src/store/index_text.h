// The text of index.json read into memory of its own (an anonymous mapping)
// whose pages go back to the system as the decoder leaves them behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"
#include "io/env.h"

namespace zpa {

// The text of index.json in memory of its own, whose pages are given back to
// the system as the decoder leaves them behind: a large index then never
// stands in memory beside all of its records.
class IndexText : public Sink {
 public:
  // Maps its memory and reads the file through `env`, which keeps it.
  static Result<IndexText> Read(Env& env, const std::string& path);
  // Maps room for at most `limit` bytes, which Write fills (with the body of
  // a fetch, say): only the pages written to are taken.
  static Result<IndexText> Reserve(Env& env, size_t limit);

  IndexText(IndexText&& other) noexcept;
  IndexText& operator=(IndexText&&) = delete;
  ~IndexText();

  std::string_view view() const { return {data_, size_}; }
  // False when the file grew while it was read.
  bool complete() const { return complete_; }

  // Gives back the whole pages before offset `done`; reading them again
  // would give zeros.
  void Release(size_t done);

  // Appends to a reserved text; more than its limit fails (TooLarge).
  Status Write(std::string_view data) override;

 private:
  explicit IndexText(Env& env) : env_(&env) {}
  Env* env_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t released_ = 0;
  bool complete_ = false;
};

}  // namespace zpa
