// The process entry: runs one command and turns its result into the exit status.
#include <iostream>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zpa::Status status = zpa::run(args, std::cout, std::cerr);
  std::cout.flush();
  if (!status) {
    std::cerr << "zpapack: " << status.error().message() << "\n";
    return 1;
  }
  return 0;
}
