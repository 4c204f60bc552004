/*
 * Tests for the text codec of minisign-style files, run against the fixture files in
 * signature_fixture_test.h. Parsing and then rewriting each kind of file must give back the same
 * bytes. Each malformed case is checked against the exact message, which names the file and the
 * line at fault. The tests also cover how key ids are written as text and read back, and how a
 * signature file's path is formed from the path of the file it signs.
 */
#include "codec/signature_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codec/signature_fixture_test.h"

namespace zpa {
namespace {

// Replaces only the first occurrence of `from`. The caller must be sure `from` is present, because
// a failed find gives npos and replace then throws.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  out.replace(out.find(from), from.size(), to);
  return out;
}

// The text is written out again from the parsed fields, so every field a file holds must survive
// the parse and come back unchanged.
TEST(SignatureFiles, ParsesAndRewritesMinisignFilesByteForByte) {
  auto pub = ParsePublicKey(kPub, "k.pub");
  ASSERT_TRUE(pub) << pub.error().message();
  EXPECT_EQ(KeyIdText(pub->Id), "B445422405C73E6A");
  EXPECT_EQ(PublicKeyText(*pub, "minisign public key B445422405C73E6A"), kPub);

  auto sig = ParseSignature(kSig, "msg.minisig");
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(sig->Algorithm, SignatureAlgorithm::Prehashed);
  // The signature names its key by the same 8-byte id that the public key file holds.
  EXPECT_EQ(sig->Id, pub->Id);
  EXPECT_EQ(sig->TrustedComment, "fixture");
  EXPECT_EQ(SignatureText(*sig), kSig);

  auto key = ParseSecretKey(kKey, "k.key");
  ASSERT_TRUE(key) << key.error().message();
  // The fixture key is unencrypted, even though its comment says it is encrypted.
  EXPECT_FALSE(key->Encrypted);
  EXPECT_EQ(SecretKeyText(*key), kKey);
}

TEST(SignatureFiles, LineEndsAreLFOrCRLFAndTheLastIsOptional) {
  std::string crlf = replaced(replaced(kPub, "\n", "\r\n"), "z\n", "z\r\n");
  EXPECT_TRUE(ParsePublicKey(crlf, "k.pub"));
  EXPECT_TRUE(ParsePublicKey(kPub.substr(0, kPub.size() - 1), "k.pub"));
}

// One bad input: a label shown when an assertion fails, the file text, and the exact error message
// expected.
struct Malformed {
  const char* what;
  std::string text;
  std::string message;
};

TEST(SignatureFiles, MalformedPublicKeysNameTheFileAndTheFault) {
  // One byte longer than the longest untrusted comment the parser accepts.
  const std::string longComment(kUntrustedCommentMax + 1, 'c');
  const Malformed cases[] = {
      {"empty", "", "k.pub: 0 lines, a public key file has 2"},
      {"one line", std::string(kPub.substr(0, kPub.find('\n') + 1)),
       "k.pub: 1 lines, a public key file has 2"},
      {"three lines", std::string(kPub) + "x\n",
       "k.pub: more than 2 lines, a public key file has 2"},
      {"no comment prefix", replaced(kPub, "untrusted comment: ", "comment: "),
       "k.pub: line 1 does not begin with \"untrusted comment: \""},
      {"over-long comment", replaced(kPub, "minisign public key B445422405C73E6A", longComment),
       "k.pub: line 1: the comment is longer than 1024 bytes"},
      {"control byte in comment", replaced(kPub, "public key", "public\x01key"),
       "k.pub: line 1: the comment holds a control character; edit the comment on that line"},
      {"C1 control in comment",
       replaced(kPub, "public key",
                "public\xC2\x9B"
                "key"),
       "k.pub: line 1: the comment holds a control character; edit the comment on that line"},
      {"comment not UTF-8", replaced(kPub, "public key", "public\xC3key"),
       "k.pub: line 1: the comment is not UTF-8; edit the comment on that line"},
      {"bad base64", replaced(kPub, "RWRq", "RW*q"), "k.pub: line 2 is not base64"},
      {"missing padding-free tail", replaced(kPub, "qU3z", "qU3"), "k.pub: line 2 is not base64"},
      {"short key", replaced(kPub, "ChouR0XG7qU3z\n", "C\n"),
       "k.pub: line 2 holds 33 bytes, a public key holds 42"},
      {"long key", replaced(kPub, "qU3z", "qU3zAAAA"),
       "k.pub: line 2 holds 45 bytes, a public key holds 42"},
      {"signature algorithm", replaced(kPub, "RWRq", "RURq"),
       "k.pub: algorithm \"ED\" is not Ed25519 (\"Ed\")"},
  };
  // ASSERT stops at the first case that parses, so the error() calls below are made only on failed
  // results.
  for (const auto& c : cases) {
    auto key = ParsePublicKey(c.text, "k.pub");
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error().message(), c.message) << c.what;
  }
}

TEST(SignatureFiles, MalformedSignaturesNameTheFileAndTheFault) {
  const std::string longTrusted(kTrustedCommentMax + 1, 't');
  const Malformed cases[] = {
      {"three lines", std::string(kSig.substr(0, kSig.rfind("D/i0"))),
       "s: 3 lines, a signature file has 4"},
      {"trusted prefix", replaced(kSig, "trusted comment: fixture", "comment: fixture"),
       "s: line 3 does not begin with \"trusted comment: \""},
      {"over-long trusted comment",
       replaced(kSig, "trusted comment: fixture", "trusted comment: " + longTrusted),
       "s: line 3: the comment is longer than 8192 bytes"},
      {"unknown algorithm", replaced(kSig, "RURq", "RXRq"),
       "s: algorithm \"Et\" is not Ed25519 (\"ED\" or \"Ed\")"},
      {"short global signature", replaced(kSig, "7MbPBA==", "7MbP"),
       "s: line 4 holds 63 bytes, a global signature holds 64"},
      {"public key as signature",
       replaced(kSig, kSig.substr(kSig.find("RURq"), 100),
                "RWRqPscFJEJFtGkq8T6cUvsmPJcVTEn4F/+Z8M7Tn9TChouR0XG7qU3z"),
       "s: line 2 holds 42 bytes, a signature holds 74"},
  };
  for (const auto& c : cases) {
    auto sig = ParseSignature(c.text, "s");
    ASSERT_FALSE(sig) << c.what;
    EXPECT_EQ(sig.error().message(), c.message) << c.what;
  }
  // Changing only the algorithm characters gives a signature that still parses, marked Legacy.
  // Refusing it is left to VerifyDigest.
  auto legacy = ParseSignature(replaced(kSig, "RURq", "RWRq"), "s");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->Algorithm, SignatureAlgorithm::Legacy);
}

// The first two cases change one byte inside the secret key's header, and the message quotes the
// bytes found. The third case feeds a public key file to the secret key parser; it is rejected by
// its decoded length, 42 bytes against 158.
TEST(SignatureFiles, MalformedSecretKeysNameTheFault) {
  // Base64 of the first 6 bytes: "Ed", the KDF field, "B2".
  const Malformed cases[] = {
      {"unknown KDF", replaced(kKey, "RWQAAEIy", "RWRYAEIy"),
       "k.key: key derivation \"X\\x00\" is neither scrypt (\"Sc\") nor none"},
      {"unknown checksum", replaced(kKey, "RWQAAEIy", "RWQAAEIz"),
       "k.key: checksum \"B3\" is not BLAKE2b (\"B2\")"},
      {"public key file", std::string(kPub),
       "k.key: line 2 holds 42 bytes, a secret key holds 158"},
  };
  for (const auto& c : cases) {
    auto key = ParseSecretKey(c.text, "k.key");
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error().message(), c.message) << c.what;
  }
}

// The 8 id bytes are read as a little-endian number, so the last byte (0xef) is printed first.
TEST(SignatureFiles, KeyIdIsTheLittleEndianNumberInUpperCaseHex) {
  KeyId id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(KeyIdText(id), "EFCDAB8967452301");
}

// ParseKeyIdText accepts exactly 16 hex digits in either case. A shorter or longer string, a
// non-hex character, a leading space or a "0x" prefix all give nullopt.
TEST(SignatureFiles, KeyIdTextReadsBackInEitherCase) {
  const KeyId id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const std::pair<std::string_view, std::optional<KeyId>> cases[] = {
      {"EFCDAB8967452301", id},
      {"efcdab8967452301", id},
      {"EfCdAb8967452301", id},
      {"0000000000000000", KeyId{}},
      {"", std::nullopt},
      {"EFCDAB896745230", std::nullopt},     // 15 digits
      {"EFCDAB89674523010", std::nullopt},   // 17
      {"EFCDAB896745230G", std::nullopt},
      {" EFCDAB896745230", std::nullopt},
      {"0xCDAB8967452301", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseKeyIdText(text), want) << text;
}

// SignedFilePath strips a trailing ".minisig" that matches exactly and in the same case. A bare
// ".minisig" gives the empty path, while a ".minisig" in the middle of a name or in upper case
// gives nullopt.
TEST(SignatureFiles, SignatureFileIsNamedAfterTheFileItSigns) {
  EXPECT_EQ(SignatureFilePath("packages/a-1.zpa"), "packages/a-1.zpa.minisig");
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"packages/a-1.zpa.minisig", "packages/a-1.zpa"},
      {".minisig", ""},
      {"packages/a-1.zpa", std::nullopt},
      {"a.minisig.zpa", std::nullopt},
      {"a.MINISIG", std::nullopt},
  };
  for (const auto& [path, signedFile] : cases) EXPECT_EQ(SignedFilePath(path), signedFile) << path;
}

}  // namespace
}  // namespace zpa
