/*
 * Checks FlagSet and moveLeadingPositional by parsing argument lists and comparing the targets,
 * the arguments left over, the returned error and all the text written to the error stream. Most
 * tests build an init-like option set through Parsed. For these, an error's stream output must
 * equal the message followed by kInitListing, and success must write nothing.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/text.h"

namespace zpa {
namespace {

// An option set like init's, parsed from `args`.
struct Parsed {
  std::string id, runtime;
  int64_t port = 0;
  bool wizard = false;
  std::vector<std::string> rest;
  std::string error;  // empty on success
  std::string err;    // what the parser wrote

  // Declares the options, parses once and copies out the results before the stream and the FlagSet
  // go out of scope.
  explicit Parsed(const std::vector<std::string>& args) {
    std::ostringstream stream;
    FlagSet flags("init", stream);
    flags.String("id", &id, "", "stable application id");
    // This is the only default that is not zero, so kInitListing shows a default for runtime
    // alone.
    flags.String("runtime", &runtime, "native", "native or docker");
    flags.Int("port", &port, 0, "preferred TCP port");
    flags.Bool("wizard", &wizard, false, "generate a wizard install form skeleton");
    Status s = flags.Parse(args);
    if (!s) error = s.error().message();
    rest = flags.Args();
    err = stream.str();
  }
};

// Parse writes this on help, or after an error message: options sorted by name, the Bool wizard
// without a type word, and a default only for runtime.
const char kInitListing[] =
    "Usage of init:\n"
    "  -id string\n"
    "    \tstable application id\n"
    "  -port int\n"
    "    \tpreferred TCP port\n"
    "  -runtime string\n"
    "    \tnative or docker (default \"native\")\n"
    "  -wizard\n"
    "    \tgenerate a wizard install form skeleton\n";

TEST(FlagsTest, SyntaxAndStopping) {
  struct Case {
    std::vector<std::string> args;
    std::string id, runtime;
    bool wizard;
    std::vector<std::string> rest;
  };
  // Covers both dash counts, "=" values that contain "=", an empty "=" value, stopping at the
  // first positional ("dir", "-", ""), a "--" that is consumed, the last repeat winning, and
  // Boolean spellings.
  const Case cases[] = {
      {{"-id", "a", "--runtime=docker", "dir"}, "a", "docker", false, {"dir"}},
      {{"--id=x=y", "-wizard"}, "x=y", "native", true, {}},
      {{"--id", "-wizard"}, "-wizard", "native", false, {}},  // the next argument is the value
      {{"--id="}, "", "native", false, {}},
      {{"--wizard", "dir", "--id", "a"}, "", "native", true, {"dir", "--id", "a"}},
      {{"--id", "a", "--", "--wizard"}, "a", "native", false, {"--wizard"}},
      {{"-", "--wizard"}, "", "native", false, {"-", "--wizard"}},
      {{"", "--wizard"}, "", "native", false, {"", "--wizard"}},
      {{"--id", "a", "--id", "b"}, "b", "native", false, {}},
      {{"--wizard=false", "-wizard=T"}, "", "native", true, {}},
  };
  for (const Case& c : cases) {
    Parsed p(c.args);
    EXPECT_EQ(p.error, "") << c.args[0];
    EXPECT_EQ(p.id, c.id) << c.args[0];
    EXPECT_EQ(p.runtime, c.runtime) << c.args[0];
    EXPECT_EQ(p.wizard, c.wizard) << c.args[0];
    EXPECT_EQ(p.rest, c.rest) << c.args[0];
    // Success writes nothing to the stream.
    EXPECT_EQ(p.err, "");
  }
}

TEST(FlagsTest, Integers) {
  struct Case {
    std::string text;
    int64_t value;
    std::string reason;  // empty when accepted
  };
  // Octal comes from 0o or from a bare leading 0, so "08" fails, and "0x" alone fails as octal.
  // The bounds test the uneven int64 range, and underscores must sit between digits or after a
  // prefix.
  const Case cases[] = {
      {"7863", 7863, ""},
      {"+12", 12, ""},
      {"-12", -12, ""},
      {"0", 0, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"0B101", 5, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"99999999999999999999", 0, "value out of range"},
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"abc", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"--1", 0, "parse error"},
  };
  for (const Case& c : cases) {
    // The two-argument form passes the text to parseInt unchanged, even " 1" or "--1".
    Parsed p({"--port", c.text});
    if (c.reason.empty()) {
      EXPECT_EQ(p.error, "") << c.text;
      EXPECT_EQ(p.port, c.value) << c.text;
    } else {
      std::string want = "invalid value " + Quote(c.text) + " for flag -port: " + c.reason;
      EXPECT_EQ(p.error, want) << c.text;
      // The stream gets the message line, then the full listing.
      EXPECT_EQ(p.err, want + "\n" + kInitListing);
    }
  }
}

TEST(FlagsTest, Booleans) {
  for (std::string t : {"1", "t", "T", "true", "TRUE", "True"})
    EXPECT_TRUE(Parsed({"--wizard=" + t}).wizard) << t;
  for (std::string f : {"0", "f", "F", "false", "FALSE", "False"}) {
    Parsed p({"--wizard=true", "--wizard=" + f});
    EXPECT_EQ(p.error, "");
    EXPECT_FALSE(p.wizard) << f;
  }
  // Mixed case and an empty value are refused, and the message quotes the value.
  for (std::string bad : {"yes", "", "tRUE"}) {
    EXPECT_EQ(Parsed({"--wizard=" + bad}).error,
              "invalid boolean value " + Quote(bad) + " for -wizard: parse error");
  }
  // A Boolean option never takes the next argument.
  Parsed p({"--wizard", "false"});
  EXPECT_TRUE(p.wizard);
  EXPECT_EQ(p.rest, std::vector<std::string>{"false"});
}

TEST(FlagsTest, Errors) {
  // The first error stops parsing: for "-bogus=1" the reported name drops the value, and the later
  // options are never reached.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1", "--id", "x"}, "flag provided but not defined: -bogus"},
      {{"--id"}, "flag needs an argument: -id"},
      {{"---id", "x"}, "bad flag syntax: ---id"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--port", "x"}, "invalid value \"x\" for flag -port: parse error"},
  };
  for (const auto& [args, message] : cases) {
    Parsed p(args);
    EXPECT_EQ(p.error, message);
    EXPECT_EQ(p.err, message + "\n" + kInitListing);
  }
}

TEST(FlagsTest, HelpWhenNotDeclared) {
  // Each help form, including one with "=x", ends parsing before "--bogus", so that error never
  // appears and the stream holds only the listing.
  for (std::string arg : {"-h", "--help", "-help=x", "--h"}) {
    Parsed p({"--id", "a", arg, "--bogus"});
    EXPECT_EQ(p.error, "flag: help requested") << arg;
    EXPECT_EQ(p.err, kInitListing) << arg;
  }
  // A command that declares its own h option gets it like any other.
  std::ostringstream err;
  bool h = false;
  FlagSet flags("x", err);
  // Once declared, h is an ordinary Bool option, and no help is printed.
  flags.Bool("h", &h, false, "hidden");
  EXPECT_TRUE(flags.Parse({"-h"}));
  EXPECT_TRUE(h);
}

TEST(FlagsTest, ListingDefaults) {
  std::ostringstream err;
  std::string s;
  int64_t n = 0;
  bool b = false;
  FlagSet flags("store", err);
  // A default that holds quotes checks that the listing escapes them.
  flags.String("store-dir", &s, "a \"b\"", "store directory");
  flags.Int("port", &n, 7863, "preferred TCP port");
  // A true Bool default is shown, and the newline in the help text continues on an indented line.
  flags.Bool("force", &b, true, "replace\nexisting");
  EXPECT_EQ(s, "a \"b\"");  // targets start at their defaults
  EXPECT_EQ(n, 7863);
  EXPECT_TRUE(b);
  flags.PrintDefaults();
  EXPECT_EQ(err.str(),
            "  -force\n"
            "    \treplace\n"
            "    \texisting (default true)\n"
            "  -port int\n"
            "    \tpreferred TCP port (default 7863)\n"
            "  -store-dir string\n"
            "    \tstore directory (default \"a \\\"b\\\"\")\n");
}

TEST(FlagsTest, RepeatedOptionCollectsEveryValueInOrder) {
  std::ostringstream stream;
  FlagSet flags("verify", stream);
  // The declaration clears the preset "stale" value.
  std::vector<std::string> keys = {"stale"};
  flags.Strings("key", &keys, "trusted public key file");
  ASSERT_TRUE(flags.Parse({"--key", "a.pub", "-key=b.pub", "--key", "a.pub", "pkg"}));
  // Duplicates are kept, and both option syntaxes append in order.
  EXPECT_EQ(keys, (std::vector<std::string>{"a.pub", "b.pub", "a.pub"}));
  EXPECT_EQ(flags.Args(), std::vector<std::string>{"pkg"});
  // The failed parse writes its message and one listing. The explicit PrintDefaults writes the
  // second listing, and a Strings option shows "string" with no default.
  EXPECT_FALSE(flags.Parse({"--key"}));
  flags.PrintDefaults();
  EXPECT_EQ(stream.str(),
            "flag needs an argument: -key\nUsage of verify:\n  -key string\n    \ttrusted public "
            "key file\n  -key string\n    \ttrusted public key file\n");
}

// A list of arguments with options among them: every argument left in its
// order, options anywhere, values taken as values, "--" ending the options.
TEST(FlagsTest, OptionsAnywhereAmongArguments) {
  using List = std::vector<std::string>;
  struct Case {
    List args;
    std::string storeDir;
    bool force;
    List rest;
    std::string error;  // empty when parsed
  };
  // Positionals anywhere are kept in order. An option that takes a value swallows the next
  // argument, even "--force". "-" and "" are positionals, and after "--" every argument is left.
  const Case cases[] = {
      {{"a", "b", "--store-dir", "s", "c"}, "s", false, {"a", "b", "c"}, ""},
      {{"--force", "a", "-store-dir=s", "b"}, "s", true, {"a", "b"}, ""},
      {{"a", "--store-dir", "--force", "b"}, "--force", false, {"a", "b"}, ""},
      {{"-", "--store-dir", "s"}, "s", false, {"-"}, ""},
      {{"a", "--", "--force", "b"}, "", false, {"a", "--force", "b"}, ""},
      {{"", "a"}, "", false, {"", "a"}, ""},
      {{"a", "--store-dir"}, "", false, {}, "flag needs an argument: -store-dir"},
      {{"a", "--forse", "b"}, "", false, {}, "flag provided but not defined: -forse"},
  };
  for (const Case& c : cases) {
    std::ostringstream stream;
    FlagSet flags("catalog add", stream);
    std::string storeDir;
    bool force = false;
    flags.String("store-dir", &storeDir, "", "store directory");
    flags.Bool("force", &force, false, "replace");
    Status s = flags.ParseAnywhere(c.args);
    // Labels a case by its first and last argument.
    const std::string what = c.args.empty() ? "" : c.args[0] + " " + c.args.back();
    if (!c.error.empty()) {
      // Error cases check only the returned message.
      ASSERT_FALSE(s) << what;
      EXPECT_EQ(s.error().message(), c.error) << what;
      continue;
    }
    ASSERT_TRUE(s) << what << ": " << s.error().message();
    EXPECT_EQ(storeDir, c.storeDir) << what;
    EXPECT_EQ(force, c.force) << what;
    EXPECT_EQ(flags.Args(), c.rest) << what;
  }
  // Parse itself still stops at the first argument.
  std::ostringstream stream;
  FlagSet flags("build", stream);
  bool force = false;
  flags.Bool("force", &force, false, "replace");
  ASSERT_TRUE(flags.ParseAnywhere({"a", "--force"}));
  // On the same FlagSet, after ParseAnywhere, Parse again stops at the first positional, so
  // "--force" is left unparsed.
  ASSERT_TRUE(flags.Parse({"b", "--force"}));
  EXPECT_EQ(flags.Args(), (List{"b", "--force"}));
}

TEST(FlagsTest, MoveLeadingPositional) {
  using List = std::vector<std::string>;
  // A first argument moves only when there are two or more arguments and it does not start with
  // "-". A second positional ("b") stays in front of the options.
  const std::pair<List, List> cases[] = {
      {{}, {}},
      {{"dir"}, {"dir"}},
      {{"dir", "--id", "x"}, {"--id", "x", "dir"}},
      {{"--id", "x", "dir"}, {"--id", "x", "dir"}},
      {{"", "--force"}, {"--force", ""}},
      {{"a", "b", "--force"}, {"b", "--force", "a"}},
      {{"-", "x"}, {"-", "x"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(moveLeadingPositional(in), want);
}

}  // namespace
}  // namespace zpa
