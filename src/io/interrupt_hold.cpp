#include "io/interrupt_hold.h"

#include <atomic>

namespace zpa {

namespace {

// Lock-free atomics only: they are read and written by the handler.
std::atomic<int> holds{0};
std::atomic<int> kept{0};

}  // namespace

InterruptHold::InterruptHold(Env& env) : env_(env) { holds.fetch_add(1); }

InterruptHold::~InterruptHold() {
  if (holds.fetch_sub(1) != 1) return;
  // Whoever takes the kept signal out acts on it: this thread or a handler
  // that kept it just as the hold ended.
  if (int sig = kept.exchange(0); sig != 0) env_.Raise(sig);
}

bool KeepInterruptForLater(int sig) {
  if (holds.load() == 0) return false;
  int none = 0;
  kept.compare_exchange_strong(none, sig);
  // The hold may have ended between the two steps: then this handler takes
  // the signal back, unless the ending hold has raised it already.
  if (holds.load() != 0) return true;
  return kept.exchange(0) == 0;
}

}  // namespace zpa
