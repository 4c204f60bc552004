// The option parser shared by the commands: one or two dashes,
// "=value" or the next argument, parsing stops at the first non-option.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"

namespace zpa {

class FlagSet {
 public:
  // `name` is the command word shown in "Usage of %s:".
  FlagSet(std::string name, std::ostream& err);
  // Each declaration sets *target to the default at once; parsing overwrites
  // it when the option is given (the last occurrence wins).
  void String(const std::string& name, std::string* target, std::string def, std::string help);
  void Int(const std::string& name, int64_t* target, int64_t def, std::string help);
  void Bool(const std::string& name, bool* target, bool def, std::string help);
  // An option that may be given more than once: each value is appended.
  void Strings(const std::string& name, std::vector<std::string>* target, std::string help);

  // On an error writes the message and the listing to `err` and returns the
  // error (the caller returns it unchanged, so main prints it once more).
  // An undeclared h or help writes only the listing and fails with
  // "flag: help requested".
  Status Parse(const std::vector<std::string>& args);
  // Parse for a command that takes a list of arguments: options may stand
  // anywhere among them, and every argument that is no option (or follows
  // "--") is left, in order. A lone "-" is an argument.
  Status ParseAnywhere(const std::vector<std::string>& args);
  // The arguments left after parsing.
  const std::vector<std::string>& Args() const { return args_; }
  void PrintDefaults() const;

 private:
  struct Flag;
  std::string name_;
  std::ostream& err_;
  std::vector<Flag*> flags_;  // owned; see flags.cpp
  std::vector<std::string> args_;
  bool anywhere_ = false;  // ParseAnywhere

 public:
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
};

// A leading positional argument moves behind the options: with two or more
// arguments and a first one that does not begin with "-", the first goes last.
std::vector<std::string> moveLeadingPositional(const std::vector<std::string>& args);

}  // namespace zpa
