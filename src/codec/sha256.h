// SHA-256 over a buffer or a stream (OpenSSL), and the digest's hex text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zpa {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  Digest Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Digest Sha256Of(std::string_view data);
// 64 lowercase hexadecimal digits, high nibble first.
std::string HexDigest(const Digest& d);
// Whether `text` is a digest's text: exactly 64 of 0-9 and a-f.
bool IsDigestText(std::string_view text);
// Whether `text` is HexDigest(d), without making it.
bool IsTextOf(std::string_view text, const Digest& d);

}  // namespace zpa
