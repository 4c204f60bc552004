#include "cli/interrupts.h"

#include <signal.h>

#include "io/files.h"
#include "io/interrupt_hold.h"

namespace zpa {

namespace {

// While a commit holds signals back, the signal is kept for the hold's end.
// Otherwise the handler resets itself to the default action, with the
// signal not held back (SA_NODEFER), so the raise ends the process with the
// signal's own status (128+n in the shell). Only async-signal-safe calls:
// atomics, unlink inside RemovePendingTempFiles, sigaction and raise.
void onInterrupt(int sig) {
  if (KeepInterruptForLater(sig)) return;
  RemovePendingTempFiles();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(sig, &standard, nullptr);
  ::raise(sig);
}

}  // namespace

void InstallInterruptCleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace zpa
