// The process entry: runs one command and turns its result into the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zpa::Status status = zpa::run(args);
  if (!status) {
    std::fprintf(stderr, "zpapack: %s\n", status.error().message().c_str());
    return 1;
  }
  return 0;
}
