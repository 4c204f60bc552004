// Interrupted commands clean up after themselves: on SIGINT, SIGTERM or
// SIGHUP the temporary files the command made are removed before the process
// ends as the signal would have ended it; during a commit (InterruptHold)
// only after the commit.
#pragma once

#include "io/env.h"

namespace zpa {

// Installs the handlers, which then act through `env` (it must outlive the
// process's commands); a signal ignored when the process started (a command
// run in the background under nohup, say) stays ignored.
void InstallInterruptCleanup(Env& env);

}  // namespace zpa
