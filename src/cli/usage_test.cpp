/*
 * Tests the usage listings. The top-level help must keep its first lines verbatim, and every
 * command and catalog verb must appear. Each listed line must dispatch to a command whose own -h
 * options match the options the line names. Helpers parse listing text into each line's command
 * words and --options, and parse a command's flag listing into its option names.
 */
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/run.h"

namespace zpa {
namespace {

// "Usage:" and the lines of the first four commands, as scripts and the
// documentation quote them.
const char kFirstLines[] =
    "Usage:\n"
    "  zpapack init <dir> --id <id> --name <name> [--runtime native|docker] [--listen socket|port] "
    "[--port 7863] [--wizard]\n"
    "  zpapack validate <source-dir|package.zpa>\n"
    "  zpapack build <source-dir> [--output package.zpa] [--force]\n"
    "  zpapack store <package.zpa> --store-dir <store-dir> [--force]\n";

// Holds the result of one dispatch through run: the error message and what was written to err,
// with out dropped.
struct Ran {
  std::string error;  // empty on success
  std::string err;
};

Ran Dispatch(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Status s = run(DefaultEnv(), args, out, err);
  return {s ? "" : s.error().message(), err.str()};
}

// What one usage line says: the words that call the command, and the
// options it names. A line ending in "[...]" does not name them all.
struct Listed {
  // Holds the command words, such as "catalog add"; a line with alternatives yields one Listed for
  // each.
  std::string words;
  std::set<std::string> options;
  // Set when the line ends in " [...]".
  bool openEnded = false;
};

// The lines of a listing, a line naming alternatives ("catalog a|b") once
// for each.
std::vector<Listed> ParseListing(const std::string& text) {
  std::vector<Listed> listed;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Usage:");
  // Each line must start with "  zpapack "; the first token, the program name, is skipped.
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("  zpapack ", 0), 0u) << line;
    std::istringstream tokens(line);
    std::string token;
    tokens >> token;
    std::vector<std::string> words;
    Listed entry;
    while (tokens >> token) {
      // The command words end at the first placeholder, optional part or flag.
      if (token[0] == '<' || token[0] == '[' || token[0] == '-') break;
      words.push_back(token);
    }
    // Collects each "--name" on the line: "[--port 7863]" gives "port". A name runs over lowercase
    // letters and dashes, and the search resumes where the name ended.
    for (size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at)) {
      const size_t end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
      entry.options.insert(line.substr(at + 2, end - at - 2));
      at = end;
    }
    entry.openEnded = line.ends_with(" [...]");
    // Only the last word can carry alternatives: "catalog a|b" gives the lead "catalog " and the
    // entries "catalog a" and "catalog b".
    std::string alternatives = words.empty() ? "" : words.back();
    if (!words.empty()) words.pop_back();
    std::string lead;
    for (const std::string& word : words) lead += word + " ";
    for (size_t start = 0;;) {
      const size_t bar = alternatives.find('|', start);
      // Once no bar remains, bar is npos and substr takes the rest of the word.
      entry.words = lead + alternatives.substr(start, bar - start);
      listed.push_back(entry);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  return listed;
}

// The options a command's own listing (its -h) names.
std::set<std::string> OptionsOf(const std::string& listing) {
  std::set<std::string> options;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Flag lines of a -h listing look like "  -store-dir string". The name runs from column 3 to
    // the next space, or to the line end when there is no space.
    if (line.rfind("  -", 0) == 0) options.insert(line.substr(3, line.find(' ', 3) - 3));
  }
  return options;
}

std::vector<std::string> Split(const std::string& words) {
  std::vector<std::string> out;
  std::istringstream tokens(words);
  for (std::string word; tokens >> word;) out.push_back(word);
  return out;
}

// The listing goes to err and must begin with exactly kFirstLines.
TEST(UsageTest, TheFirstLinesStay) {
  const std::string listing = Dispatch({"--help"}).err;
  EXPECT_EQ(listing.rfind(kFirstLines, 0), 0u) << listing;
}

// Each command's word must lead some line, and each verb must appear as "word verb". The size
// checks also make sure the listings hold no commands or catalog verbs beyond the tables.
TEST(UsageTest, EveryCommandAndVerbIsListed) {
  std::set<std::string> listed, listedVerbs;
  for (const Listed& line : ParseListing(Dispatch({"help"}).err)) listed.insert(line.words);
  for (const Listed& line : ParseListing(Dispatch({"catalog", "help"}).err)) {
    listedVerbs.insert(line.words);
  }
  std::set<std::string> leading;
  for (const std::string& words : listed) leading.insert(Split(words)[0]);

  for (const Command& command : Commands()) {
    const std::string word(command.word);
    EXPECT_TRUE(leading.contains(word)) << word;
    for (const Command& verb : command.verbs) {
      EXPECT_TRUE(listed.contains(word + " " + std::string(verb.word))) << verb.word;
    }
  }
  EXPECT_EQ(leading.size(), Commands().size());
  for (const Command& verb : CatalogVerbs()) {
    EXPECT_TRUE(listedVerbs.contains("catalog " + std::string(verb.word))) << verb.word;
  }
  EXPECT_EQ(listedVerbs.size(), CatalogVerbs().size());
}

// Each listed line's words reach their command (whose own listing, for -h,
// is headed by the same words), and its options are the ones the command
// declares: none it lacks, and, unless the line ends in "[...]", every one
// it has across the line's forms.
TEST(UsageTest, EveryListedLineDispatchesWithItsOptions) {
  for (const std::vector<std::string>& listing :
       {std::vector<std::string>{"help"}, std::vector<std::string>{"catalog", "help"}}) {
    // Lines with the same words, such as a command's several forms, are merged: their options are
    // pooled, and the merged line is open-ended if any form is.
    std::map<std::string, Listed> forms;
    for (const Listed& line : ParseListing(Dispatch(listing).err)) {
      Listed& merged = forms[line.words];
      merged.options.insert(line.options.begin(), line.options.end());
      merged.openEnded = merged.openEnded || line.openEnded;
    }
    for (const auto& [words, line] : forms) {
      SCOPED_TRACE(words);
      std::vector<std::string> args = Split(words);
      args.push_back("-h");
      const Ran ran = Dispatch(args);
      // Words that fail to resolve would come back as an "unknown ..." error or as a top-level
      // "Usage:" listing.
      EXPECT_EQ(ran.error.rfind("unknown ", 0), std::string::npos) << ran.error;
      EXPECT_EQ(ran.err.rfind("Usage:\n", 0), std::string::npos) << ran.err;
      // A command whose -h prints a flag listing must head it with the same words the usage line
      // uses.
      if (ran.err.rfind("Usage of ", 0) == 0) {
        EXPECT_EQ(ran.err.rfind("Usage of " + words + ":\n", 0), 0u) << ran.err;
      }
      const std::set<std::string> declared = OptionsOf(ran.err);
      for (const std::string& option : line.options) {
        EXPECT_TRUE(declared.contains(option)) << "--" << option;
      }
      if (!line.openEnded) {
        EXPECT_EQ(line.options, declared);
      }
    }
  }
}

TEST(UsageTest, FormsAndVerbsOfAnEntry) {
  // A hand-made table with an empty synopsis, a two-form synopsis and an entry with verbs covers
  // each way a line is built.
  const Command verbs[] = {{"up", nullptr, "<dir>"}, {"down", nullptr, ""}};
  const Command table[] = {
      {"plain", nullptr, ""},
      {"two", nullptr, "--a <a>\n--b <b>"},
      {"nested", nullptr, "[...]", verbs},
  };
  std::ostringstream err;
  WriteUsage(err, "tool", table);
  EXPECT_EQ(err.str(),
            "Usage:\n"
            "  tool plain\n"
            "  tool two --a <a>\n"
            "  tool two --b <b>\n"
            "  tool nested up|down [...]\n");
}

TEST(UsageTest, WordList) {
  const Command table[] = {{"a", nullptr, ""}, {"b", nullptr, ""}, {"c", nullptr, ""}};
  // Each case takes a prefix of the table of length 0 to 3.
  const std::pair<size_t, std::string> cases[] = {
      {0, ""}, {1, "a"}, {2, "a or b"}, {3, "a, b or c"}};
  for (const auto& [size, words] : cases) {
    EXPECT_EQ(WordList(std::span<const Command>(table, size)), words);
  }
}

}  // namespace
}  // namespace zpa
