// The one shape of work done on a thread of its own: started through an
// Env, asked to stop and joined once, an exception that leaves it turned
// into an Error. Where the Env gives no thread, the work runs on the calling
// thread instead, after its stop has been asked: a loop that serves a queue
// then returns at once and leaves its owner to do the work in place, and a
// finite body simply runs to its end.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

class Worker {
 public:
  struct Job {
    std::function<void()> run;   // the body
    std::function<void()> stop;  // asks `run` to return; any thread; may be empty
  };

  // Starts `job.run`. `name` begins the message of an exception that leaves
  // it ("<name>: <what>").
  Worker(Env& env, std::string name, Job job);
  // Stops and joins, dropping the failure.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Whether the body got a thread of its own.
  bool Threaded() const { return threaded_; }
  // Asks the body to stop, waits for it, and reports an exception that left
  // it. Later calls only report.
  Status Stop();
  // The failure so far; any thread, at any time.
  std::optional<Error> Failure() const;

 private:
  void runGuarded();

  const std::string name_;
  Job job_;
  bool threaded_ = false;
  bool stopped_ = false;
  std::thread thread_;
  mutable std::mutex mu_;
  std::optional<Error> failure_;
};

}  // namespace zpa
