// Interrupted commands clean up after themselves: on SIGINT, SIGTERM or
// SIGHUP the temporary files the command made are removed before the process
// ends as the signal would have ended it; during a commit (InterruptHold)
// only after the commit. A terminal's echo turned off is turned back on.
#pragma once

#include "io/env.h"

namespace zpa {

// Installs the handlers, which then act through `env` (it must outlive the
// process's commands); a signal ignored when the process started (a command
// run in the background under nohup, say) stays ignored.
void InstallInterruptCleanup(Env& env);

// Names the terminal whose echo is off while a passphrase is read (-1 once
// it is back on): an interrupt turns its echo back on before the process
// ends, so the shell is not left without it.
void NoteEchoOff(int fd);

}  // namespace zpa
