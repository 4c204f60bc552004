// Reading a passphrase: from a file ("-" for standard input), or typed on
// the terminal with the echo off. Never from the command line. The bytes
// are wiped when the Passphrase goes.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

inline constexpr size_t kPassphraseMax = 1024;

class Passphrase {
 public:
  Passphrase();
  Passphrase(Passphrase&& other) noexcept;
  Passphrase(const Passphrase&) = delete;
  Passphrase& operator=(const Passphrase&) = delete;
  Passphrase& operator=(Passphrase&&) = delete;
  ~Passphrase();

  std::string_view View() const { return text_; }
  // Appends one byte; false past kPassphraseMax.
  bool Add(char c);

 private:
  std::string text_;  // reserved whole, so never moved while growing
};

// The first line of `file` (without its line end) when it is not empty;
// otherwise asks on the terminal of standard input, writing the prompts to
// `prompt`, twice when `confirm` (the two must match). Standard input that
// is not a terminal, with no file, is an error saying to use
// --passphrase-file.
Result<Passphrase> ReadPassphrase(Env& env, const std::string& file, bool confirm,
                                  std::ostream& prompt);

}  // namespace zpa
