// Runs the built zpapack binary for end-to-end tests: arguments, an optional
// working directory, and the captured standard output, error and exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace zpa::e2e {

struct RunResult {
  int status = -1;   // exit status; 128 + signal number when killed by a signal
  std::string out;   // standard output
  std::string err;   // standard error
  bool timedOut = false;  // killed when its time was up
};

// Runs `binary` with `args` in directory `dir` (the current one when empty),
// standard input reading from /dev/null. The status is -1 when the process
// cannot be started, 127 when the directory or the binary cannot be entered.
// With `timeout` above zero, a process still running after that long is
// killed (SIGKILL) and the result says so, so that a hang fails a test
// instead of blocking it.
inline RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                            const std::string& dir = "",
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return result;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int remaining = 2;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (remaining > 0) {
    int wait = -1;
    if (timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        result.timedOut = true;
        break;
      }
      wait = static_cast<int>(left.count());
    }
    if (poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --remaining;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

#ifdef ZPAPACK_BINARY
// Runs the zpapack binary under test.
inline RunResult RunZpapack(const std::vector<std::string>& args, const std::string& dir = "",
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
  return RunProgram(ZPAPACK_BINARY, args, dir, timeout);
}
#endif

}  // namespace zpa::e2e
