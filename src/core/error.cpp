/*
 * Builds error messages and walks cause chains. Wrap prefixes context and keeps the cause behind a
 * shared pointer, System appends lower-cased errno text, and Is and SysErrno search from the outer
 * error inward.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace zpa {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::Wrap(std::string_view context, Error cause) {
  // The wrapper itself has kind None and errno 0; Is and SysErrno find the cause's values by
  // walking the chain.
  Error e(std::string(context) + ": " + cause.message_);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

namespace {
// The system's text for errno, in lower case as the messages begin.
std::string SystemText(int err) {
  std::string text = std::strerror(err);
  // Only the first letter is lowered, and only when the second is not upper case, so "No such
  // file" becomes "no such file" while a leading acronym stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}
}  // namespace

Error Error::System(std::string_view op, std::string_view path, int err) {
  Error e(std::string(op) + " " + std::string(path) + ": " + SystemText(err));
  e.errno_ = err;
  return e;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

int Error::SysErrno() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

}  // namespace zpa
