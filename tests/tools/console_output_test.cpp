// confconv and packetlens when their standard output cannot take the listing
// (a full device, a pipe whose reader has gone) and when a written file meets
// the file-size limit: each ends with exit status 1, never a silent success
// or a death by signal; each is an error on standard error, except a pipe
// whose reader stopped early, which confconv leaves quietly as filters do.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confkit/platform/pathkit.h"
#include "test_support.h"

extern char** environ;

namespace {

using RESULT = PROGRAM_RESULT;

// Runs a program of the build in the directory with its standard output sent
// to /dev/full.
RESULT run_to_full_device(const std::string& dir, const std::string& program, const std::string& args) {
  RESULT r;
  r.status = run_command("cd '" + dir + "' && { '" + built_program(program) + "' " + args + " >/dev/full; }",
                         r.out, r.err);
  return r;
}

RESULT run_normally(const std::string& dir, const std::string& program, const std::string& args) {
  return run_program(dir, program, args);
}

// Runs a program of the build with its standard output on a pipe whose reading
// end is already closed and SIGPIPE at its default action, as in a shell
// pipeline whose reader has exited. Returns the wait status; err receives the
// program's standard error.
int run_into_closed_pipe(const std::string& dir, const std::string& program,
                         const std::vector<std::string>& args, std::string& err) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::close(fds[0]);
  const std::string err_path = dir + "/closed-pipe.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const std::string path = built_program(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  err = read_text(err_path);
  return status;
}

const std::string k_no_space = "Error: Can't write to standard output (No space left on device)\n";

// Inputs for the commands that read files: a plain SRAM Object File, a
// processor device's one with a memory image, and a boot-data object file.
void write_inputs(const ScratchDir& dir) {
  ASSERT_EQ(run_normally(dir.path(), "confconv", "sample --device DN1020SF484 plain.sof").status, 0);
  ASSERT_EQ(run_normally(dir.path(), "confconv", "sample --device SXTA1F484 cpu.sof").status, 0);
  ASSERT_EQ(run_normally(dir.path(), "confconv", "bootdata-sample boot.o").status, 0);
  ASSERT_EQ(run_normally(dir.path(), "confconv", "hex plain.sof -o plain.hex").status, 0);
}

TEST(ConsoleOutput, EveryCommandFailsWhenStandardOutputIsFull) {
  ScratchDir dir;
  write_inputs(dir);
  struct CASE {
    const char* program;
    const char* args;
  };
  const CASE cases[] = {
      {"confconv", "help"},
      {"confconv", "version"},
      {"confconv", "--help"},
      {"confconv", "types"},
      {"confconv", "devices"},
      {"confconv", "lookup DN1020SF484"},
      {"confconv", "lookup 0x020120FF"},
      {"confconv", "pcf DN1020SF484"},
      {"confconv", "info plain.sof"},
      {"confconv", "info --data plain.sof"},
      {"confconv", "info cpu.sof"},
      {"confconv", "sample --device DN1020SF484 again.sof"},
      {"confconv", "bootdata-sample again.o"},
      {"packetlens", ""},
      {"packetlens", "-v"},
      {"packetlens", "--help"},
      {"packetlens", "boot.o"},
      {"packetlens", "boot.o -o listing.txt"},
      {"packetlens", "cpu.sof"},
      {"packetlens", "plain.sof"},
  };
  for (const CASE& c : cases) {
    const RESULT r = run_to_full_device(dir.path(), c.program, c.args);
    EXPECT_EQ(r.status, 1) << c.program << " " << c.args;
    EXPECT_NE(r.err.find("Error: Can't write to standard output"), std::string::npos)
        << c.program << " " << c.args << ": " << r.err;
  }
  // A short listing fails only at the final flush, which names the cause.
  EXPECT_EQ(run_to_full_device(dir.path(), "confconv", "version").err, k_no_space);
  // The same commands succeed with a working standard output.
  EXPECT_EQ(run_normally(dir.path(), "confconv", "version").status, 0);
  EXPECT_EQ(run_normally(dir.path(), "packetlens", "boot.o").status, 0);
}

TEST(ConsoleOutput, ClosedPipeIsAnErrorNotASignal) {
  ScratchDir dir;
  write_inputs(dir);
  struct CASE {
    const char* program;
    std::vector<std::string> args;
  };
  const CASE cases[] = {
      {"confconv", {"devices"}},
      {"confconv", {"info", "--data", dir.file("plain.sof")}},
      {"confconv", {"unhex", dir.file("plain.hex"), "-o", "-"}},
      {"confconv", {"hex", dir.file("plain.sof"), "-o", "-"}},
      {"confconv", {"convert", dir.file("plain.sof"), "-o", "-", "--type", "rbf"}},
      {"packetlens", {dir.file("boot.o")}},
      {"packetlens", {"--help"}},
  };
  for (const CASE& c : cases) {
    std::string err;
    const int status = run_into_closed_pipe(dir.path(), c.program, c.args, err);
    ASSERT_TRUE(WIFEXITED(status)) << c.program << " " << c.args[0] << " died by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.program << " " << c.args[0];
    if (std::string(c.program) == "confconv") {
      // confconv ends as other filters do when their reader stops early:
      // quietly, with a failure status.
      EXPECT_EQ(err, "") << c.program << " " << c.args[0];
    } else {
      EXPECT_NE(err.find("Error: Can't write to standard output"), std::string::npos)
          << c.program << " " << c.args[0] << ": " << err;
    }
  }
}

TEST(ConsoleOutput, FileSizeLimitIsAnErrorNotASignal) {
  ScratchDir dir;
  write_inputs(dir);
  write_text(dir.file("old.txt"), "previous listing\n");
  // The shell's ulimit -f counts blocks of 512 or 1024 bytes: at most 2048
  // bytes here, less than the sample design and the processor listing.
  struct CASE {
    const char* program;
    const char* args;
    const char* target;  // a file that must keep what it held, or "" for none
  };
  const CASE cases[] = {
      {"confconv", "sample --device DN1020SF484 big.sof", ""},
      {"packetlens", "cpu.sof -o old.txt", "old.txt"},
  };
  for (const CASE& c : cases) {
    RESULT r;
    r.status = run_command("cd '" + dir.path() + "' && ulimit -f 2 && '" + built_program(c.program) +
                               "' " + c.args,
                           r.out, r.err);
    EXPECT_EQ(r.status, 1) << c.args << " (128 means killed by a signal): " << r.err;
    EXPECT_NE(r.err, "") << c.args;
    if (*c.target != '\0') {
      EXPECT_EQ(read_text(dir.file(c.target)), "previous listing\n") << c.args;
    }
  }
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("big.sof")));
}

}  // namespace
