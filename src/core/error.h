// Errors as values: an Error holds its message and, when it wraps one, its
// cause, so "context: cause" reads as one line while callers can still ask
// what kind of failure lies at the root of the chain.
#pragma once

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zpa {

// What a caller may need to tell apart; most errors are of no particular kind.
enum class ErrorKind {
  None,
  // A gzip member went on for more than the allowed bytes past the point
  // where its reader stopped wanting them (the tar end marker).
  TooMuchAfterEnd,
  // A secret key file's checksum does not match once decrypted: most often
  // a wrong passphrase.
  WrongPassphrase,
  // A signature made by a key that none of the trusted keys is.
  UnknownKey,
  // A signature or its trusted comment that does not verify, or that is of
  // a kind the tool does not verify.
  BadSignature,
  // A file that is not there where no system call says so: a web server's
  // 404 for a store's file. IsNotFound() is true of it.
  NotFound,
  // A file, or a text read from one, larger than the most its reader takes.
  TooLarge,
};

class Error {
 public:
  // A plain error with the given message, of the given kind.
  explicit Error(std::string message, ErrorKind kind = ErrorKind::None);

  // "context: cause", keeping the cause reachable.
  static Error Wrap(std::string_view context, Error cause);

  // A failed system call on a path: "op path: system message", for example
  // "open x/manifest.json: no such file or directory". `err` is the errno.
  static Error System(std::string_view op, std::string_view path, int err);

  // The whole text, causes included.
  const std::string& message() const { return message_; }

  // The wrapped error, or nullptr for a plain one.
  const Error* cause() const { return cause_.get(); }

  // The errno of the innermost system error in the chain, or 0.
  int SysErrno() const;

  // True when the root cause is a file that does not exist (ENOENT), or
  // the error is of kind NotFound.
  bool IsNotFound() const { return SysErrno() == ENOENT || Is(ErrorKind::NotFound); }

  // True when this error or one it wraps is of the given kind.
  bool Is(ErrorKind kind) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int errno_ = 0;
  ErrorKind kind_ = ErrorKind::None;
};

template <typename T>
using Result = std::expected<T, Error>;

// Success or an error.
using Status = std::expected<void, Error>;

// Shorthand for returning a failure: `return Fail("name is required");`
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
// `return FailWrap("decode manifest", cause);` gives "decode manifest: <cause>".
inline std::unexpected<Error> FailWrap(std::string_view context, Error cause) {
  return std::unexpected(Error::Wrap(context, std::move(cause)));
}

}  // namespace zpa
