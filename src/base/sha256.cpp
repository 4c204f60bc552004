#include "base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace zpa {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

namespace {
// The digest machinery fails only when memory runs out or the library is
// broken; neither leaves a sound way on.
void Check(int ok) {
  if (ok != 1) std::abort();
}

// Fetched once: naming the algorithm at every start would look it up in the
// provider tables again, which costs more than hashing a short message.
const EVP_MD* Algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) std::abort();
  return md;
}
}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr) std::abort();
  Check(EVP_DigestInit_ex(impl_->ctx, Algorithm(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::Update(std::string_view data) {
  if (!data.empty()) Check(EVP_DigestUpdate(impl_->ctx, data.data(), data.size()));
}

Digest Sha256::Finish() {
  Digest d{};
  unsigned int len = 0;
  Check(EVP_DigestFinal_ex(impl_->ctx, d.data(), &len));
  // Ready for another message.
  Check(EVP_DigestInit_ex(impl_->ctx, Algorithm(), nullptr));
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

std::string HexDigest(const Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace zpa
