// The progress line a long build, validation or import shows on a terminal:
// bytes done of the total and the rate, redrawn in place, erased at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "core/stream.h"
#include "io/env.h"

namespace zpa {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `out`, or nowhere when it is null, timed by `env`'s monotonic
  // clock.
  ProgressLine(Env& env, std::string label, std::ostream* out);
  // A line on standard error when it is a terminal (as `env` tells) and
  // `err` is standard error; otherwise one that draws nothing.
  static ProgressLine OnStandardError(Env& env, std::string label, std::ostream& err);

  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Erase(); }

  // Redraws, at most ten times a second, once the job has run for a second.
  void Update(int64_t done, int64_t total);
  // Takes the line away, leaving the cursor where the line began.
  void Erase();
  // Update as a callback for the library's long operations; none when the
  // line draws nowhere, so that the library need not count for it.
  Progress Callback() {
    if (out_ == nullptr) return {};
    return [this](int64_t done, int64_t total) { Update(done, total); };
  }

 private:
  Env& env_;
  std::string label_;
  std::ostream* out_;
  Clock::time_point start_;
  Clock::time_point drawn_;
  bool shown_ = false;
};

}  // namespace zpa
