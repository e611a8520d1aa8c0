// Runs a piece of a test in a child process with a limit on how far its
// address space may grow, so that a test can show that reading a file which
// claims huge sizes allocates little.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define CHILD_LIMITS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHILD_LIMITS_UNDER_ASAN 1
#endif
#endif

// Runs body in a child process whose address space may grow by at most
// extra_bytes beyond what it holds when it starts (under AddressSanitizer,
// whose shadow memory rules out such a limit, without one); true when body
// returned true there. An allocation beyond the limit ends the child.
inline bool in_child_with_address_limit(uint64_t extra_bytes, const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
#ifndef CHILD_LIMITS_UNDER_ASAN
    unsigned long pages = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                         static_cast<rlim_t>(extra_bytes);
    const rlimit lowered{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &lowered) != 0) ::_exit(3);
#else
    (void)extra_bytes;
#endif
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
