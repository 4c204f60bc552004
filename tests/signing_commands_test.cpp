// key generate, sign and verify run as a user runs them: their argument
// errors, the files they write and the lines they print. (Signatures with
// minisign are in signatures_test.py.)
#include <sys/stat.h>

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
  ASSERT_TRUE(std::regex_match(made.out, id, std::regex("key ([0-9A-F]{16}): wrote .*k\\.key and .*k\\.pub\n")))
      << made.out;
  struct stat st {};
  ASSERT_EQ(::stat(At("k.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = RunZpapack({"key", "generate", At("k"), "--unencrypted"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "zpapack: " + At("k.key") + " already exists\n");

  auto sign = RunZpapack({"sign", At("c.zpa"), "--key", At("k.key")});
  ASSERT_EQ(sign.status, 0) << sign.err;
  EXPECT_EQ(sign.out, "signed " + At("c.zpa") + ": id=com.example.clock version=" +
                          "0.3.1 key=" + id[1].str() + " signature=" + At("c.zpa.minisig") + "\n");

  auto verify = RunZpapack({"verify", At("c.zpa"), "--key", At("k.pub")});
  ASSERT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out,
            "verified package: id=com.example.clock version=0.3.1 key=" + id[1].str() + "\n");

  auto missing = RunZpapack({"verify", At("c.zpa"), "--key", At("k.pub"), "--signature", At("no")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zpapack: open " + At("no") + ": no such file or directory\n");
}

}  // namespace
}  // namespace zpa
