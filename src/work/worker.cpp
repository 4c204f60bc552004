/*
 * Runs a job's body on a thread started through the Env, or on the calling thread when none is
 * given. runGuarded keeps only the first exception as a failure, under the mutex. Stop stops and
 * joins once, then reports that failure on every call.
 */
#include "work/worker.h"

#include <exception>
#include <utility>

namespace zpa {

Worker::Worker(Env& env, std::string name, Job job) : name_(std::move(name)), job_(std::move(job)) {
  if (SysResult<std::thread> thread = env.StartThread([this] { runGuarded(); })) {
    thread_ = std::move(*thread);
    threaded_ = true;
    return;
  }
  // Stop is asked before running in place, so a loop serving requests returns at once instead of
  // blocking the constructor.
  if (job_.stop) job_.stop();
  runGuarded();
}

Worker::~Worker() { (void)Stop(); }

void Worker::runGuarded() {
  std::optional<Error> failure;
  try {
    job_.run();
  } catch (const std::exception& e) {
    failure = Error(name_ + ": " + e.what());
  } catch (...) {
    failure = Error(name_ + ": unknown failure");
  }
  if (!failure) return;
  std::lock_guard lock(mu_);
  if (!failure_) failure_ = std::move(failure);
}

Status Worker::Stop() {
  if (!stopped_) {
    stopped_ = true;
    if (threaded_) {
      if (job_.stop) job_.stop();
      thread_.join();
    }
  }
  if (std::optional<Error> failure = Failure()) return Fail(*failure);
  return {};
}

std::optional<Error> Worker::Failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

}  // namespace zpa
