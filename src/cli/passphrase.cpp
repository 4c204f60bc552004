#include "cli/passphrase.h"

#include <sodium.h>

#include "cli/interrupts.h"
#include "io/files.h"

namespace zpa {

namespace {

constexpr int kStdin = 0;

// Reads up to the first line end (or the end) of `fd`, a byte at a time so
// that nothing past the line is taken from a shared standard input.
Result<Passphrase> readLine(Env& env, int fd, const std::string& name) {
  Passphrase out;
  for (;;) {
    char c = 0;
    auto n = env.Read(fd, name, &c, 1);
    if (!n) return Fail(Error::System("read", name, n.error()));
    if (*n == 0 || c == '\n') break;
    if (!out.Add(c)) {
      return Fail(name + ": the passphrase is longer than " + std::to_string(kPassphraseMax) +
                  " bytes");
    }
  }
  return out;
}

Result<Passphrase> readFrom(Env& env, const std::string& path) {
  if (path == "-") return readLine(env, kStdin, "standard input");
  auto file = File::OpenRead(env, path);
  if (!file) return Fail(file.error());
  return readLine(env, file->fd(), path);
}

// The echo goes off before the prompt shows, so nothing typed after the
// prompt is echoed.
Result<Passphrase> ask(Env& env, std::string_view question, std::ostream& prompt) {
  NoteEchoOff(kStdin);
  if (auto off = env.SetEcho(kStdin, false); !off) {
    NoteEchoOff(-1);
    return Fail(Error::System("turn off the echo of", "the terminal", off.error()));
  }
  prompt << question << std::flush;
  auto line = readLine(env, kStdin, "the terminal");
  (void)env.SetEcho(kStdin, true);
  NoteEchoOff(-1);
  prompt << "\n";
  return line;
}

}  // namespace

Passphrase::Passphrase() { text_.reserve(kPassphraseMax + 1); }

Passphrase::Passphrase(Passphrase&& other) noexcept : text_(std::move(other.text_)) {}

Passphrase::~Passphrase() { sodium_memzero(text_.data(), text_.capacity()); }

bool Passphrase::Add(char c) {
  if (text_.size() >= kPassphraseMax) return false;
  text_.push_back(c);
  return true;
}

Result<Passphrase> ReadPassphrase(Env& env, const std::string& file, bool confirm,
                                  std::ostream& prompt) {
  if (!file.empty()) {
    auto line = readFrom(env, file);
    if (!line) return line;
    // A file written on another system may end its line with "\r\n".
    std::string_view text = line->View();
    if (!text.empty() && text.back() == '\r') {
      Passphrase trimmed;
      for (char c : text.substr(0, text.size() - 1)) trimmed.Add(c);
      return trimmed;
    }
    return line;
  }
  if (!env.IsTerminal(kStdin)) {
    return Fail("no passphrase: standard input is not a terminal; give --passphrase-file");
  }
  auto first = ask(env, "Passphrase: ", prompt);
  if (!first || !confirm) return first;
  auto second = ask(env, "Passphrase (again): ", prompt);
  if (!second) return second;
  if (first->View() != second->View()) return Fail("the two passphrases differ");
  return first;
}

}  // namespace zpa
