// BLAKE2b-512 with libsodium, fed piece by piece: the digest of a file that
// a prehashed signature signs (codec/signing), and a sink that takes it of
// the bytes passing through.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"

namespace zpa {

// BLAKE2b with a 64-byte output, fed piece by piece.
using Blake2bDigest = std::array<uint8_t, 64>;
class Blake2b512 {
 public:
  Blake2b512();
  void Update(std::string_view data);
  Blake2bDigest Finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Digests the bytes it is given with BLAKE2b-512, the digest a signature
// signs, and passes them on to `next` when there is one.
class SignedDigestSink : public Sink {
 public:
  explicit SignedDigestSink(Sink* next = nullptr) : next_(next) {}
  Status Write(std::string_view data) override;
  Blake2bDigest Finish() { return hash_.Finish(); }

 private:
  Sink* next_;
  Blake2b512 hash_;
};

}  // namespace zpa
