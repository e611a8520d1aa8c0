// Runs a piece of a test in a child process under an alarm, so that a call
// that blocks for ever fails the test instead of hanging the test program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

struct GUARDED_RESULT {
  bool finished = false;  // the child returned before the alarm
  std::string output;     // the text the body returned
};

// Forks; the child runs body with an alarm of `seconds` and sends back the
// text body returns. A child killed by the alarm (or by anything else) gives
// finished == false.
inline GUARDED_RESULT run_guarded(const std::function<std::string()>& body, unsigned seconds = 10) {
  GUARDED_RESULT result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(seconds);
    const std::string text = body();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}
