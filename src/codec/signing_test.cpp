/*
 * Tests for signing and key handling against the fixture files made by minisign. They check that
 * minisign's own signature verifies and that signing again with the fixture key reproduces it byte
 * for byte. Each tampered field must fail with its error kind, and legacy signatures must be
 * refused. Other tests cover picking a key by id, opening sealed keys only with their passphrase,
 * and refusing damaged key files or ones whose scrypt cost is too high.
 */
#include "codec/signing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "codec/signature_fixture_test.h"

namespace zpa {
namespace {

// scrypt's least cost, so that encrypted keys open quickly here.
constexpr KdfLimits kCheapLimits{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                                 crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN};

// Digests are built from 5-byte pieces. substr clamps the last piece, so "hello\n" goes in as
// "hello" and then "\n".
Blake2bDigest digestOf(std::string_view data) {
  // In uneven pieces: the digest is streamed.
  Blake2b512 hash;
  for (size_t i = 0; i < data.size(); i += 5) hash.Update(data.substr(i, 5));
  return hash.Finish();
}

// Dereferences without a check; this relies on the fixture always parsing.
PublicKey fixturePub() { return *ParsePublicKey(kPub, "k.pub"); }

TEST(Signing, VerifiesMinisignsSignatureAndSignsTheSameBytes) {
  auto sig = ParseSignature(kSig, "msg.minisig");
  ASSERT_TRUE(sig);
  auto ok = VerifyDigest(fixturePub(), *sig, digestOf(kSignedText), "msg.minisig");
  EXPECT_TRUE(ok) << ok.error().message();

  // minisign leaves an unencrypted key's checksum zero; Ed25519 is
  // deterministic, so the same key and comment give minisign's very lines.
  auto file = ParseSecretKey(kKey, "k.key");
  ASSERT_TRUE(file);
  auto key = OpenSecretKey(*file, "", "k.key");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->Public().Key, fixturePub().Key);
  auto mine =
      SignDigest(*key, digestOf(kSignedText), "fixture", "signature from minisign secret key");
  ASSERT_TRUE(mine);
  // Ed25519 signing is deterministic, so the whole file text, both signature lines included, must
  // match minisign's exactly.
  EXPECT_EQ(SignatureText(*mine), kSig);
}

TEST(Signing, EveryTamperedPartFailsWithItsKind) {
  const auto good = *ParseSignature(kSig, "s");
  const auto digest = digestOf(kSignedText);
  struct Case {
    const char* what;
    void (*tamper)(Signature&, Blake2bDigest&);
    ErrorKind kind;
  };
  // Each case flips one part. A changed key id fails as UnknownKey because VerifyDigest checks the
  // id before any signature. All the other cases fail as BadSignature.
  const Case cases[] = {
      {"signature byte", [](Signature& s, Blake2bDigest&) { s.Bytes[17] ^= 1; },
       ErrorKind::BadSignature},
      {"global signature byte", [](Signature& s, Blake2bDigest&) { s.GlobalBytes[0] ^= 0x80; },
       ErrorKind::BadSignature},
      {"trusted comment", [](Signature& s, Blake2bDigest&) { s.TrustedComment = "fixturE"; },
       ErrorKind::BadSignature},
      {"file", [](Signature&, Blake2bDigest& d) { d[63] ^= 1; }, ErrorKind::BadSignature},
      {"key id", [](Signature& s, Blake2bDigest&) { s.Id[0] ^= 1; }, ErrorKind::UnknownKey},
      {"legacy algorithm",
       [](Signature& s, Blake2bDigest&) { s.Algorithm = SignatureAlgorithm::Legacy; },
       ErrorKind::BadSignature},
  };
  for (const auto& c : cases) {
    // Copies are made fresh for each case, so one tamper does not carry into the next.
    Signature sig = good;
    Blake2bDigest d = digest;
    c.tamper(sig, d);
    auto ok = VerifyDigest(fixturePub(), sig, d, "s");
    ASSERT_FALSE(ok) << c.what;
    EXPECT_TRUE(ok.error().Is(c.kind)) << c.what << ": " << ok.error().message();
  }
}

TEST(Signing, LegacySignaturesAreRefusedWithWhatToDo) {
  auto sig = ParseSignature(kLegacySig, "msg.minisig");
  ASSERT_TRUE(sig);
  auto ok = VerifyDigest(fixturePub(), *sig, digestOf(kSignedText), "msg.minisig");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message(),
            "msg.minisig: a legacy signature (\"Ed\", over the whole file), which zpapack does "
            "not check; re-sign with zpapack sign or a current minisign");
}

TEST(Signing, SigningKeyPicksByIdAmongTrustedKeys) {
  auto sig = *ParseSignature(kSig, "s");
  // `other` differs from the fixture only in the last id byte, so only the second key matches.
  PublicKey other = fixturePub();
  other.Id[7] ^= 1;
  std::vector<PublicKey> keys = {other, fixturePub()};
  auto found = SigningKey(keys, sig, "s");
  ASSERT_TRUE(found);
  // The result is the address of the element in `keys` itself.
  EXPECT_EQ(*found, &keys[1]);
  keys.pop_back();
  auto none = SigningKey(keys, sig, "s");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrorKind::UnknownKey));
  // The message names the signature's key id, not the id of any trusted key.
  EXPECT_EQ(none.error().message(), "s: made by key B445422405C73E6A, which is not a trusted key");
}

TEST(Signing, SealedKeysOpenOnlyWithTheirPassphrase) {
  auto key = GenerateKey(DefaultEnv());
  ASSERT_TRUE(key);
  auto sealed = SealSecretKey(DefaultEnv(), *key, "correct horse", kCheapLimits, "test key");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->Encrypted);

  // Through the file's text, as a key is stored.
  std::string text = SecretKeyText(*sealed);
  // Opening goes through SecretKeyText and ParseSecretKey, so the salt and limits must survive the
  // text form.
  auto file = ParseSecretKey(text, "t.key");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->OpsLimit, kCheapLimits.OpsLimit);
  EXPECT_EQ(file->MemLimit, kCheapLimits.MemLimit);
  auto opened = OpenSecretKey(*file, "correct horse", "t.key");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->Id, key->Id);
  EXPECT_EQ(opened->Key, key->Key);

  // The passphrase differs only in its last letter. The checksum then fails and the error is
  // reported as WrongPassphrase.
  auto wrong = OpenSecretKey(*file, "correct horsf", "t.key");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrorKind::WrongPassphrase));
  EXPECT_EQ(wrong.error().message(), "t.key: checksum mismatch (wrong passphrase?)");

  // A signature made with the opened key verifies with the public half.
  auto sig = SignDigest(*opened, digestOf("data"), "c", "u");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(VerifyDigest(key->Public(), *sig, digestOf("data"), "s"));
}

TEST(Signing, DamagedOrCostlyKeyFilesAreRefused) {
  auto key = GenerateKey(DefaultEnv());
  ASSERT_TRUE(key);
  auto plain = SealSecretKey(DefaultEnv(), *key, std::nullopt, {}, "k");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Encrypted);
  ASSERT_TRUE(OpenSecretKey(*plain, "", "k"));

  // Byte 20 lies in bytes 8..71, the secret key, so the stored checksum no longer matches. The
  // file is unencrypted, so the message has no passphrase hint and the kind is not
  // WrongPassphrase.
  plain->Secret[20] ^= 1;  // inside the secret key: the checksum catches it
  auto damaged = OpenSecretKey(*plain, "", "k");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "k: checksum mismatch");
  EXPECT_FALSE(damaged.error().Is(ErrorKind::WrongPassphrase));

  auto sealed = SealSecretKey(DefaultEnv(), *key, "p", kCheapLimits, "k");
  ASSERT_TRUE(sealed);
  // The limits are raised after sealing, so the limit check in applyKdf refuses the file before
  // scrypt allocates anything.
  sealed->MemLimit = kMostKdfLimits.MemLimit + 1;
  auto costly = OpenSecretKey(*sealed, "p", "k");
  ASSERT_FALSE(costly);
  EXPECT_EQ(costly.error().message(),
            "k: the key derivation asks for more than 2048 MiB of memory or 134217728 "
            "operations");
}

// Two fresh keys differ in both id and key bytes.
TEST(Signing, NewKeysDiffer) {
  auto a = GenerateKey(DefaultEnv());
  auto b = GenerateKey(DefaultEnv());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Id, b->Id);
  EXPECT_NE(a->Key, b->Key);
}

}  // namespace
}  // namespace zpa
