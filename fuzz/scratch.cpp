// Scratch files for targets whose entry point reads a path.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz.h"

namespace zpa::fuzz {

namespace {

std::string scratchDir() {
  static const std::string dir = [] {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zpa-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    // Static, so that the captureless lambda given to std::atexit can reach it.
    static std::string removeAtExit = tmpl;
    std::atexit([] {
      std::error_code ec;
      // The error_code overload keeps a failed removal at exit from throwing.
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return std::string(tmpl);
  }();
  return dir;
}

}  // namespace

std::string ScratchFile(std::string_view name, std::string_view data) {
  std::string path = scratchDir() + "/" + std::string(name);
  // trunc leaves only this input in a file reused by name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // Aborts if writing or closing failed.
  if (!out) std::abort();
  return path;
}

}  // namespace zpa::fuzz
