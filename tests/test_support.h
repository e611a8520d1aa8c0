// Helpers shared by the tests: scratch directories and file access.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory under the temporary directory, removed with its contents
// when the object goes out of scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// Runs a shell command; returns its exit status and fills its standard output
// and standard error.
int run_command(const std::string& command, std::string& out, std::string& err);
// Whether the openocd program can be run.
bool have_openocd();
// Plays an SVF file through OpenOCD with its dummy adapter on a chain of
// n_taps 10-bit TAPs (the scratch directory takes the configuration) and
// returns OpenOCD's complaints, leaving out the expected-TDO mismatches the
// dummy adapter gives by design; an empty list means the file played.
std::vector<std::string> openocd_complaints(const ScratchDir& dir, const std::string& svf, size_t n_taps);

// Path of a program built into the build tree's bin/ directory.
std::string built_program(const std::string& name);

// What a program run printed and how it ended.
struct PROGRAM_RESULT {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a program of the build in dir with the arguments (shell words), after
// the environment assignments in env ("KEY=value ...", may be empty).
PROGRAM_RESULT run_program(const std::string& dir, const std::string& program, const std::string& args,
                           const std::string& env = "");

// Lowers the file-size limit of the process for its lifetime, so that a write
// past limit_bytes fails with EFBIG (the limit holds for root too) instead of
// raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit_bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  void (*m_old_handler)(int) = nullptr;
  bool m_ok = false;
};

// TMPDIR set to path for the object's lifetime, then put back as it was.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& path);
  ~ScopedTmpdir();
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::string m_old;
  bool m_had = false;
};

class PGM_CHAIN_ELEMENT;

// A JTAG chain of programming files, owned by the object: each file added is
// loaded as the next element (position 0 first), to be configured and
// verified.
struct TEST_CHAIN {
  std::vector<PGM_CHAIN_ELEMENT*> elements;
  TEST_CHAIN() = default;
  TEST_CHAIN(const TEST_CHAIN&) = delete;
  TEST_CHAIN& operator=(const TEST_CHAIN&) = delete;
  ~TEST_CHAIN();
  bool add(const std::string& path);
};

// The names in a directory, sorted.
std::vector<std::string> directory_names(const std::string& directory);
