/*
 * Checks the digests of two short texts against fixed hex results, and that a Sha256 fed in
 * 333-byte pieces equals the one-shot digest and starts afresh after Finish.
 */
#include "codec/sha256.h"

#include <gtest/gtest.h>

namespace zpa {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(HexDigest(Sha256Of("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexDigest(Sha256Of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, StreamingEqualsOneShotAndRestarts) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Sha256 h;
  for (size_t i = 0; i < data.size(); i += 333) h.Update(std::string_view(data).substr(i, 333));
  EXPECT_EQ(h.Finish(), Sha256Of(data));
  // Finish left the context fresh, so this digest covers only these three bytes.
  h.Update("abc");
  EXPECT_EQ(h.Finish(), Sha256Of("abc"));
}

}  // namespace
}  // namespace zpa
