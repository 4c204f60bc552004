// The process entry: runs one command and turns its result into the exit status.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/heap.h"
#include "cli/interrupts.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  zpa::Env& env = zpa::DefaultEnv();
  zpa::TuneHeap(env);
  zpa::InstallInterruptCleanup(env);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> failure;
  try {
    zpa::Status status = zpa::run(env, args, std::cout, std::cerr);
    if (!status) failure = status.error().message();
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; should something still do so (out of
    // memory), the user gets one error line rather than an abort.
    failure = e.what();
  }
  std::cout.flush();
  // A report that could not be written is not a success.
  if (!failure && !std::cout) failure = "write standard output: failed";
  if (failure) {
    std::cerr << "zpapack: " << *failure << "\n";
    return 1;
  }
  return 0;
}
