#include "codec/sha256.h"

// The library's plain SHA-256 calls: a package hashes thousands of small
// files, and the generic digest interface allocates a context and goes
// through its provider tables for each message, which costs more than hashing
// a small file. The plain calls run the same accelerated code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdlib>

namespace zpa {

struct Sha256::Impl {
  SHA256_CTX ctx;
};

namespace {
// The calls fail only when the library is broken, which leaves no sound way on.
void Check(int ok) {
  if (ok != 1) std::abort();
}
}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { Check(SHA256_Init(&impl_->ctx)); }

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  if (!data.empty()) Check(SHA256_Update(&impl_->ctx, data.data(), data.size()));
}

Digest Sha256::Finish() {
  Digest d{};
  Check(SHA256_Final(d.data(), &impl_->ctx));
  // Ready for another message.
  Check(SHA256_Init(&impl_->ctx));
  return d;
}

Digest Sha256Of(std::string_view data) {
  // One context per thread, ready again after each digest.
  thread_local Sha256 h;
  h.Update(data);
  return h.Finish();
}

bool IsDigestText(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

bool IsTextOf(std::string_view text, const Digest& d) {
  if (text.size() != 2 * d.size()) return false;
  for (size_t i = 0; i < d.size(); ++i) {
    if (text[2 * i] != kHex[d[i] >> 4] || text[2 * i + 1] != kHex[d[i] & 15]) return false;
  }
  return true;
}

std::string HexDigest(const Digest& d) {
  std::string out;
  out.reserve(64);
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace zpa
