#include "cli/interrupts.h"

#include <signal.h>

#include "base/files.h"

namespace zpa {

namespace {

// Runs with the handler already reset to the default action and the signal
// not held back (SA_RESETHAND, SA_NODEFER), so the raise ends the process
// with the signal's own status (128+n in the shell). Only async-signal-safe
// calls: unlink inside RemovePendingTempFiles, and raise.
void onInterrupt(int sig) {
  RemovePendingTempFiles();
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
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace zpa
