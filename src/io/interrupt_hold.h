// Holding back the signals that end a command (SIGINT, SIGTERM, SIGHUP)
// while a change of several files is put in place: a signal that arrives
// meanwhile is kept and acted on once the last hold ends, so the renames of
// one commit are never cut in two.
#pragma once

#include "io/env.h"

namespace zpa {

class InterruptHold {
 public:
  // A kept signal is raised again through `env`.
  explicit InterruptHold(Env& env);
  // Ends the hold; when it was the last one and a signal arrived during it,
  // raises that signal again, now to be acted on.
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  Env& env_;
};

// For the signal handler, on any thread: true when a hold is in force and
// `sig` has been kept for its end, so the handler must return at once.
// Async-signal-safe.
bool KeepInterruptForLater(int sig);

}  // namespace zpa
