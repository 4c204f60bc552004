/*
 * Computes 64-byte BLAKE2b digests with libsodium, keeping its generic-hash state in the class's
 * own aligned buffer and casting it at each call. The sink hashes each write and then forwards it.
 */
#include "codec/blake2b.h"

#include <sodium.h>

namespace zpa {

// Together these asserts ensure libsodium's state fits the buffer size and alignment the header
// declares.
static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(alignof(crypto_generichash_state) <= 64);

Blake2b512::Blake2b512() {
  // libsodium is started before its first use; signing and verifying fail
  // when it cannot start (codec/signing).
  [[maybe_unused]] const int started = sodium_init();
  // The hash is unkeyed (null key, length 0) with a 64-byte output.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void Blake2b512::Update(std::string_view data) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

Blake2bDigest Blake2b512::Finish() {
  Blake2bDigest out;
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(),
                           out.size());
  return out;
}

Status SignedDigestSink::Write(std::string_view data) {
  hash_.Update(data);
  // Bytes are hashed before they are forwarded, and the next sink's status is returned. Without a
  // next sink, a write always succeeds.
  return next_ ? next_->Write(data) : Status{};
}

}  // namespace zpa
