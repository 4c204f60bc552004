#include "cli/progress.h"

#include <unistd.h>

#include <iostream>
#include <string_view>

#include "core/text.h"

namespace zpa {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Back to the start of the line, and clear to its end.
constexpr std::string_view kErase = "\r\x1b[K";

}  // namespace

ProgressLine::ProgressLine(Env& env, std::string label, std::ostream* out)
    : env_(env), label_(std::move(label)), out_(out), start_(env.MonotonicNow()) {}

ProgressLine ProgressLine::OnStandardError(Env& env, std::string label, std::ostream& err) {
  // The tool reads no environment variables of its own: whether standard
  // error is a terminal decides alone.
  const bool terminal = &err == &std::cerr && env.IsTerminal(STDERR_FILENO);
  return ProgressLine(env, std::move(label), terminal ? &err : nullptr);
}

void ProgressLine::Update(int64_t done, int64_t total) {
  if (out_ == nullptr) return;
  const Clock::time_point now = env_.MonotonicNow();
  if (now - start_ < kQuietStart) return;
  if (shown_ && now - drawn_ < kRedrawEvery) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = label_ + " " + HumanSize(static_cast<double>(done), kSizeInSymbols);
  if (total > 0) {
    line += " of " + HumanSize(static_cast<double>(total), kSizeInSymbols);
    line += " (" + std::to_string(done * 100 / total) + "%)";
  }
  line += ", " + HumanSize(static_cast<double>(done) / seconds, kSizeInSymbols) + "/s";
  *out_ << kErase << line << std::flush;
  shown_ = true;
  drawn_ = now;
}

void ProgressLine::Erase() {
  if (!shown_ || out_ == nullptr) return;
  *out_ << kErase << std::flush;
  shown_ = false;
}

}  // namespace zpa
