// The built programs and the library find the library through their RUNPATH:
// no entry may be empty (an empty entry is the current directory, so running
// a program from a directory holding a planted library would load it), and
// every entry is absolute or relative to the file itself ($ORIGIN).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The entries of the file's RUNPATH and RPATH, as readelf shows them.
std::vector<std::string> search_path_entries(const std::string& file, std::string& raw) {
  std::string out, err;
  if (run_command("readelf -d '" + file + "'", out, err) != 0) {
    raw = "readelf failed: " + err;
    return {};
  }
  std::vector<std::string> entries;
  for (const char* marker : {"Library runpath: [", "Library rpath: ["}) {
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
      const size_t start = at + std::string(marker).size();
      const size_t end = out.find(']', start);
      if (end == std::string::npos) continue;
      const std::string list = out.substr(start, end - start);
      raw += "[" + list + "]";
      size_t from = 0;
      for (;;) {
        const size_t colon = list.find(':', from);
        entries.push_back(list.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
      }
    }
  }
  return entries;
}

TEST(RunpathTest, BuiltProgramsAndLibraryHaveNoEmptyOrRelativeEntry) {
  std::string probe_out, probe_err;
  if (run_command("readelf --version", probe_out, probe_err) != 0) GTEST_SKIP() << "readelf is not installed";
  std::vector<std::string> files = {std::string(CONFKIT_BINARY_DIR) + "/lib/libconfkit.so"};
  for (const char* program : {"confconv", "packetlens", "pcfdb", "bootforge", "confkit_tests"}) {
    const std::string path = built_program(program);
    if (::access(path.c_str(), X_OK) == 0) files.push_back(path);
  }
  for (const auto& file : files) {
    std::string raw;
    const auto entries = search_path_entries(file, raw);
    EXPECT_FALSE(entries.empty()) << file << " has no RUNPATH to find the library by " << raw;
    for (const auto& entry : entries) {
      EXPECT_FALSE(entry.empty()) << file << ": empty entry in " << raw;
      if (entry.empty()) continue;
      EXPECT_TRUE(entry.front() == '/' || entry.rfind("$ORIGIN", 0) == 0)
          << file << ": entry '" << entry << "' depends on the current directory in " << raw;
    }
  }
}

}  // namespace
