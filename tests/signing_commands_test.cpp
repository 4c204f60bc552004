// key generate, sign and verify run as a user runs them: their argument
// errors, the files they write and the lines they print, where a secret key
// may go, and the links a user names. (Signatures with minisign are in
// signatures_test.py.)
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "io/temp_dir_test.h"
#include "run_binary.h"

namespace zpa {
namespace {

using e2e::RunZpapack;

class SigningCommandsTest : public zpa::testing::TempDirTest {
 protected:
  void write(const std::string& name, const std::string& content) {
    std::ofstream(At(name), std::ios::binary) << content;
  }
  bool exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }
};

TEST_F(SigningCommandsTest, ArgumentErrorsWriteNothing) {
  write("empty", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"key"}, "zpapack: key requires the verb generate\n"},
      {{"key", "make", "a"}, "zpapack: key requires the verb generate\n"},
      {{"key", "generate"}, "zpapack: key generate requires one key name\n"},
      {{"key", "generate", At("a"), "--unencrypted", "--passphrase-file", At("empty")},
       "zpapack: --unencrypted and --passphrase-file exclude each other\n"},
      // Standard input is /dev/null: no terminal to ask on.
      {{"key", "generate", At("a")},
       "zpapack: no passphrase: standard input is not a terminal; give --passphrase-file\n"},
      {{"key", "generate", At("a"), "--passphrase-file", At("empty")},
       "zpapack: the passphrase is empty; give --unencrypted for a key without one\n"},
      {{"sign", At("p.zpa")}, "zpapack: --key is required\n"},
      {{"verify", At("p.zpa")}, "zpapack: --key is required\n"},
      {{"verify", At("p.zpa"), "--key", At("empty")},
       "zpapack: " + At("empty") + ": 0 lines, a public key file has 2\n"},
  };
  for (const Case& c : cases) {
    auto r = RunZpapack(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"empty"});
}

TEST_F(SigningCommandsTest, GenerateSignAndVerify) {
  auto built = RunZpapack({"build", ZPA_SOURCE_DIR "/examples/clock", "--output", At("c.zpa")});
  ASSERT_EQ(built.status, 0) << built.err;

  auto made = RunZpapack({"key", "generate", At("k"), "--unencrypted"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::smatch id;
  ASSERT_TRUE(std::regex_match(made.out, id,
                               std::regex("key ([0-9A-F]{16}): wrote .*k\\.key and .*k\\.pub\n")))
      << made.out;
  struct stat st{};
  ASSERT_EQ(::stat(At("k.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = RunZpapack({"key", "generate", At("k"), "--unencrypted"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "zpapack: " + At("k.key") + " already exists\n");

  auto sign = RunZpapack({"sign", At("c.zpa"), "--key", At("k.key")});
  ASSERT_EQ(sign.status, 0) << sign.err;
  EXPECT_EQ(sign.out, "signed " + At("c.zpa") + ": id=com.example.clock version=" + "0.3.1 key=" +
                          id[1].str() + " signature=" + At("c.zpa.minisig") + "\n");

  auto verify = RunZpapack({"verify", At("c.zpa"), "--key", At("k.pub")});
  ASSERT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out,
            "verified package: id=com.example.clock version=0.3.1 key=" + id[1].str() + "\n");

  auto missing = RunZpapack({"verify", At("c.zpa"), "--key", At("k.pub"), "--signature", At("no")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zpapack: open " + At("no") + ": no such file or directory\n");
}

// A directory that holds any of a store's own names is a store, or one being
// set up, that a web server may already serve: no secret key is written in
// it or anywhere below it, whichever way the path reaches it.
TEST_F(SigningCommandsTest, SecretKeysAreNeverWrittenIntoAStore) {
  ASSERT_EQ(RunZpapack({"key", "generate", At("a"), "--unencrypted"}).status, 0);
  tmp_.Mkdir("site");
  // A trust policy is all a store being set up may have so far.
  auto trusted =
      RunZpapack({"catalog", "trust", At("a.pub"), "--ids", "*", "--store-dir", At("site")});
  ASSERT_EQ(trusted.status, 0) << trusted.err;
  ASSERT_EQ(Names("site"), std::vector<std::string>{"trust"});
  tmp_.Write("listed/index.json", "{}");
  tmp_.Mkdir("shop/icons");
  tmp_.Mkdir("shop/keys/deep");
  tmp_.Mkdir("outside");
  tmp_.Symlink(At("outside"), "site/out");
  tmp_.Symlink(At("site/trust"), "linked");

  struct Case {
    std::string base;
    std::string store;  // as the line names it
    std::string cwd;
  };
  const Case cases[] = {
      {At("site/store"), At("site"), ""},
      {At("site/trust/store"), At("site"), ""},
      {"store", At("site"), At("site/trust")},
      {At("listed/k"), At("listed"), ""},
      {At("shop/keys/deep/k"), At("shop"), ""},
      {At("shop/missing/k"), At("shop"), ""},
      // A link in the store leads out of it, but the server follows it.
      {At("site/out/k"), At("site"), ""},
      // A link outside leads into the store.
      {At("linked/k"), At("linked/.."), ""},
  };
  for (const Case& c : cases) {
    auto r = RunZpapack({"key", "generate", c.base, "--unencrypted"}, c.cwd);
    EXPECT_EQ(r.status, 1) << c.base;
    EXPECT_EQ(r.err, "zpapack: " + c.base + ".key would lie in the store directory " + c.store +
                         ", which a web server serves; keep secret keys outside it\n");
    const std::string written = (c.cwd.empty() ? "" : c.cwd + "/") + c.base + ".key";
    EXPECT_FALSE(exists(written)) << written;
  }
  EXPECT_EQ(Names("outside"), std::vector<std::string>{});
  EXPECT_EQ(Names("site/trust"), std::vector<std::string>{"policy.json"});
}

// A key name names the two files without .key and .pub; a directory given
// instead would get the hidden files .key and .pub.
TEST_F(SigningCommandsTest, KeyNamesMustNameAFile) {
  tmp_.Mkdir("work/keys");
  tmp_.Symlink(At("work/keys"), "work/linked");
  for (const std::string base :
       {"keys/", "keys", "linked", ".", "..", "keys/.", "keys/..", "new/"}) {
    auto r = RunZpapack({"key", "generate", base, "--unencrypted"}, At("work"));
    EXPECT_EQ(r.status, 1) << base;
    const std::string name = base + (base.back() == '/' ? "" : "/") + "name";
    EXPECT_EQ(r.err,
              "zpapack: key generate needs a file name for the key, not a directory: " + base +
                  " (give " + name + " to write " + name + ".key and " + name + ".pub)\n");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"work"});
  EXPECT_EQ(Names("work"), (std::vector<std::string>{"keys", "linked"}));
  EXPECT_EQ(Names("work/keys"), std::vector<std::string>{});
}

// A key or signature file the user names may be a link to it; a link to
// anything but a regular file is refused without waiting on it.
TEST_F(SigningCommandsTest, NamedLinksAreFollowedToRegularFiles) {
  auto built = RunZpapack({"build", ZPA_SOURCE_DIR "/examples/clock", "--output", At("c.zpa")});
  ASSERT_EQ(built.status, 0) << built.err;
  tmp_.Mkdir("keys");
  ASSERT_EQ(RunZpapack({"key", "generate", At("keys/k"), "--unencrypted"}).status, 0);
  tmp_.Symlink("keys/k.key", "k.key");
  tmp_.Symlink("keys/k.pub", "k.pub");

  auto sign = RunZpapack({"sign", At("c.zpa"), "--key", At("k.key")});
  ASSERT_EQ(sign.status, 0) << sign.err;
  auto verify = RunZpapack({"verify", At("c.zpa"), "--key", At("k.pub")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  // The signature through a link, named or beside the package.
  ASSERT_EQ(::rename(At("c.zpa.minisig").c_str(), At("keys/c.minisig").c_str()), 0);
  tmp_.Symlink(At("keys/c.minisig"), "c.sig");
  tmp_.Symlink("keys/c.minisig", "c.zpa.minisig");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--signature", At("c.sig")}, std::vector<std::string>{}}) {
    std::vector<std::string> command = {"verify", At("c.zpa"), "--key", At("k.pub")};
    command.insert(command.end(), args.begin(), args.end());
    auto r = RunZpapack(command);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // The secret key's mode is that of the file the link reaches.
  ASSERT_EQ(::chmod(At("keys/k.key").c_str(), 0640), 0);
  auto open = RunZpapack({"sign", At("c.zpa"), "--key", At("k.key")});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "zpapack: " + At("k.key") +
                          ": a secret key that others than its owner may use (mode 0640); run "
                          "chmod 600 " +
                          At("k.key") + "\n");
  ASSERT_EQ(::chmod(At("keys/k.key").c_str(), 0600), 0);

  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  tmp_.Symlink(At("fifo"), "to-fifo");
  tmp_.Symlink(At("keys"), "to-dir");
  for (const std::string& link : {At("to-fifo"), At("to-dir")}) {
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"sign", At("c.zpa"), "--key", link},
             std::vector<std::string>{"verify", At("c.zpa"), "--key", link},
             std::vector<std::string>{"verify", At("c.zpa"), "--key", At("k.pub"), "--signature",
                                      link},
         }) {
      auto r = RunZpapack(args, "", std::chrono::seconds(20));
      EXPECT_EQ(r.status, 1) << args[0] << " " << link;
      EXPECT_EQ(r.err, "zpapack: " + link + " is not a regular file\n");
    }
  }

  // A key reached through a link may lie in a store all the same: the store
  // is refused for holding it.
  tmp_.Write("shop/index.json", "{}");
  ASSERT_EQ(::rename(At("keys/k.key").c_str(), At("shop/k.key").c_str()), 0);
  tmp_.Symlink(At("shop/k.key"), "keys/k.key");
  auto published = RunZpapack({"catalog", "sign", "--store-dir", At("shop"), "--key", At("k.key")});
  EXPECT_EQ(published.status, 1);
  EXPECT_EQ(published.err,
            "zpapack: k.key is a secret key file: a secret key never goes in a store; move it "
            "out and keep it elsewhere\n");
  EXPECT_EQ(Names("shop"), (std::vector<std::string>{"index.json", "k.key"}));
}

}  // namespace
}  // namespace zpa
