#include "test_support.h"

#include "confkit/devices/pgm_chain_element.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "confkit-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the pattern must be writable and m_path may be set
  // only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  fs::remove_all(m_path, ec);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

int run_command(const std::string& command, std::string& out, std::string& err) {
  ScratchDir dir;
  const std::string out_path = dir.file("stdout");
  const std::string err_path = dir.file("stderr");
  // Standard input is /dev/null, so a program that reads it meets end of file instead of waiting
  // for a terminal.
  const std::string full = command + " >" + out_path + " 2>" + err_path + " </dev/null";
  const int status = std::system(full.c_str());
  out = read_text(out_path);
  err = read_text(err_path);
  if (status == -1) return -1;
  // The exit code is taken out of the wait status, so an exit with 2 gives 2; a shell ended by a
  // signal has none and gives 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string built_program(const std::string& name) {
  return std::string(CONFKIT_BIN_DIR) + "/" + name;
}

PROGRAM_RESULT run_program(const std::string& dir, const std::string& program, const std::string& args,
                           const std::string& env) {
  PROGRAM_RESULT r;
  r.status = run_command("cd '" + dir + "' && " + env + (env.empty() ? "" : " ") + "'" +
                             built_program(program) + "' " + args,
                         r.out, r.err);
  return r;
}

FileSizeLimit::FileSizeLimit(rlim_t limit_bytes) {
  m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
  m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; keeping the saved hard limit lets the destructor raise the soft
  // one again without privileges.
  rlimit lowered = m_saved;
  lowered.rlim_cur = limit_bytes;
  m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &m_saved);
  // The handler comes back after the limit, so SIGXFSZ stays ignored while the lowered limit is in
  // force.
  std::signal(SIGXFSZ, m_old_handler);
}

std::vector<std::string> directory_names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool have_openocd() {
  std::string out, err;
  return run_command("openocd --version", out, err) == 0 || err.find("Open On-Chip Debugger") != std::string::npos;
}

std::vector<std::string> openocd_complaints(const ScratchDir& dir, const std::string& svf, size_t n_taps) {
  std::string cfg = "adapter driver dummy\nadapter speed 1000\ntransport select jtag\n";
  for (size_t k = 0; k < n_taps; ++k) cfg += "jtag newtap dev" + std::to_string(k) + " tap -irlen 10\n";
  cfg += "init\nsvf -quiet {" + svf + "} -ignore_error\nshutdown\n";
  const std::string cfg_path = dir.file("play.cfg");
  write_text(cfg_path, cfg);
  std::string out, err;
  run_command("timeout 300 openocd -f '" + cfg_path + "'", out, err);
  std::vector<std::string> complaints;
  std::istringstream lines(out + err);
  std::string line;
  bool playing = false;
  while (std::getline(lines, line)) {
    if (line.find("svf processing file") != std::string::npos) {
      playing = true;
      continue;
    }
    if (!playing) continue;
    const bool complaint = line.rfind("Error", 0) == 0 || line.find("fail") != std::string::npos;
    if (!complaint) continue;
    if (line.find("tdo check error") != std::string::npos || line.find("READ =") != std::string::npos ||
        line.find("WANT =") != std::string::npos || line.find("MASK =") != std::string::npos) {
      continue;
    }
    complaints.push_back(line);
  }
  if (!playing) complaints.push_back("OpenOCD did not play the file: " + err.substr(0, 400));
  return complaints;
}

ScopedTmpdir::ScopedTmpdir(const std::string& path) {
  if (const char* old = std::getenv("TMPDIR")) m_old = old, m_had = true;
  ::setenv("TMPDIR", path.c_str(), 1);
}

ScopedTmpdir::~ScopedTmpdir() {
  if (m_had) {
    ::setenv("TMPDIR", m_old.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_CHAIN::~TEST_CHAIN() {
  for (auto* e : elements) delete e;
}

bool TEST_CHAIN::add(const std::string& path) {
  auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
  if (!PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, path.c_str(), true, PGMIO_PASSIVE_SERIAL)) return false;
  e->set_operation_mask(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY);
  e->set_position(static_cast<int32_t>(elements.size()));
  elements.push_back(e.release());
  return true;
}
