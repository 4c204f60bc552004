/*
 * Round-trip and failure tests for the key and signature files on disk, run in a temporary
 * directory. The tests check the modes the key files get, that existing key files are never
 * replaced, and that a failed commit leaves no file behind. They also check that loose secret key
 * permissions, oversized files and non-regular files are each refused with the exact message.
 */
#include "codec/signature_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/signature_fixture_test.h"
#include "codec/signing.h"
#include "io/fault_env.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

using testing::TempDir;

// Keeps only the permission bits, so the result can be compared with literals such as 0600.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SignatureIo, KeyFilesAreWrittenWholeWithTheirModesAndNeverOverwritten) {
  TempDir dir;
  Env& env = DefaultEnv();
  auto key = GenerateKey(env);
  ASSERT_TRUE(key);
  auto sealed = SealSecretKey(env, *key, std::nullopt, {}, "k");
  ASSERT_TRUE(sealed);
  const std::string base = dir.At("author");
  ASSERT_TRUE(WriteKeyFiles(env, base, *sealed, key->Public(), "p"));
  EXPECT_EQ(modeOf(base + ".key"), 0600u);
  EXPECT_EQ(modeOf(base + ".pub"), 0644u);

  auto pub = ReadPublicKeyFile(env, base + ".pub");
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->Key, key->Public().Key);
  auto file = ReadSecretKeyFile(env, base + ".key");
  ASSERT_TRUE(file) << file.error().message();
  // The key was sealed with nullopt (unencrypted), so the empty passphrase is never used.
  auto opened = OpenSecretKey(*file, "", base + ".key");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Key, key->Key);

  // With both files present, the .key path is checked first, so it is the one named.
  auto again = WriteKeyFiles(env, base, *sealed, key->Public(), "p");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), base + ".key already exists");
  ::unlink((base + ".key").c_str());
  // With only .pub present, the call still fails before writing. The access check below shows that
  // no .key was created.
  again = WriteKeyFiles(env, base, *sealed, key->Public(), "p");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), base + ".pub already exists");
  EXPECT_EQ(::access((base + ".key").c_str(), F_OK), -1);
}

// A rename that fails for author.pub is injected. The directory must be empty afterwards, so the
// key file staged first is not left behind either.
TEST(SignatureIo, AFailedRenameLeavesNeitherKeyFile) {
  TempDir dir;
  FaultEnv env(DefaultEnv());
  env.Fail(FaultKind::Rename, 1, EIO, "author.pub");
  auto key = GenerateKey(env);
  auto sealed = SealSecretKey(env, *key, std::nullopt, {}, "k");
  const std::string base = dir.At("author");
  EXPECT_FALSE(WriteKeyFiles(env, base, *sealed, key->Public(), "p"));
  EXPECT_EQ(ListDir(env, dir.path())->size(), 0u);
}

TEST(SignatureIo, SecretKeysOthersMayReadAreRefused) {
  TempDir dir;
  const std::string path = dir.At("k.key");
  ASSERT_TRUE(WriteFile(DefaultEnv(), path, kKey, 0600));
  EXPECT_TRUE(ReadSecretKeyFile(DefaultEnv(), path));
  // Each mode gives one group or other bit. The expected text rebuilds the octal digits: for 0640,
  // 0640/64 = 6, 0640/8%8 = 4 and 0640%8 = 0, which gives "0640".
  for (mode_t mode : {0640, 0604, 0660}) {
    ::chmod(path.c_str(), mode);
    auto key = ReadSecretKeyFile(DefaultEnv(), path);
    ASSERT_FALSE(key) << mode;
    EXPECT_EQ(key.error().message(),
              path + ": a secret key that others than its owner may use (mode 0" +
                  std::to_string(mode / 64) + std::to_string(mode / 8 % 8) +
                  std::to_string(mode % 8) + "); run chmod 600 " + path);
  }
}

TEST(SignatureIo, ReadsAreBoundedAndOnlyOfRegularFiles) {
  TempDir dir;
  const std::string big = dir.At("big.minisig");
  // One byte over the signature file limit.
  ASSERT_TRUE(WriteFile(DefaultEnv(), big, std::string(kSignatureFileMax + 1, 'x')));
  auto sig = ReadSignatureFile(DefaultEnv(), big);
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().message(), big + " is larger than 16384 bytes");

  const std::string fifo = dir.At("k.pub");
  // A FIFO is not a regular file, so ReadPublicKeyFile refuses it even though it follows links.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pub = ReadPublicKeyFile(DefaultEnv(), fifo);
  ASSERT_FALSE(pub);
  EXPECT_EQ(pub.error().message(), fifo + " is not a regular file");
}

}  // namespace
}  // namespace zpa
