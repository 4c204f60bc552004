#include "cli/interrupts.h"

#include <signal.h>

#include <atomic>

#include "io/files.h"
#include "io/interrupt_hold.h"

namespace zpa {

namespace {

// The Env the handler acts through, set before any handler is installed.
std::atomic<Env*> handlerEnv{nullptr};
// The terminal whose echo is off, or -1.
std::atomic<int> echoOff{-1};

// While a commit holds signals back, the signal is kept for the hold's end.
// Otherwise the handler resets itself to the default action, with the
// signal not held back (SA_NODEFER), so the raise ends the process with the
// signal's own status (128+n in the shell). Only async-signal-safe calls:
// atomics, the Env's RemoveInSignalHandler inside RemovePendingTempFiles,
// its SetEcho (tcgetattr and tcsetattr) and its ResendWithDefault.
void onInterrupt(int sig) {
  if (KeepInterruptForLater(sig)) return;
  Env& env = *handlerEnv.load();
  if (int fd = echoOff.exchange(-1); fd >= 0) (void)env.SetEcho(fd, true);
  RefuseNewTempFiles();
  RemovePendingTempFiles(env);
  env.ResendWithDefault(sig);
}

}  // namespace

void InstallInterruptCleanup(Env& env) {
  handlerEnv.store(&env);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) (void)env.CatchSignal(sig, onInterrupt);
}

void NoteEchoOff(int fd) { echoOff.store(fd); }

}  // namespace zpa
