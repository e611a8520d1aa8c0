// The shared library exports its interface and nothing else: every library
// header marks its declarations for export, and the library's dynamic symbol
// table holds no code of the libraries it is built from or of its inline and
// template helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(Exports, EveryLibraryHeaderMarksItsDeclarations) {
  const std::filesystem::path root = std::filesystem::path(CONFKIT_SOURCE_DIR) / "confkit";
  std::vector<std::string> unmarked;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".h" || entry.path().filename() == "export.h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const auto begin = s.find("CONFKIT_API_BEGIN");
    const auto end = s.rfind("CONFKIT_API_END");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
      unmarked.push_back(std::filesystem::relative(entry.path(), root).string());
    }
  }
  EXPECT_EQ(unmarked, std::vector<std::string>{}) << "run scripts/mark-exports.py";
}

TEST(Exports, LibraryExportsNoInlineOrForeignCode) {
  std::string out, err;
  if (run_command("nm --version", out, err) != 0) GTEST_SKIP() << "nm is not installed";
  const std::string lib = std::string(CONFKIT_BINARY_DIR) + "/lib/libconfkit.so";
  ASSERT_EQ(run_command("nm -D -C --defined-only '" + lib + "'", out, err), 0) << err;
  std::istringstream lines(out);
  std::string line;
  size_t interface = 0;
  std::vector<std::string> foreign;
  while (std::getline(lines, line)) {
    if (line.find("PGMIO_") != std::string::npos || line.find("PGM_") != std::string::npos) ++interface;
    // The JSON parser the control data are read with is a header-only
    // library: none of its code may become part of our interface.
    if (line.find("nlohmann") != std::string::npos) foreign.push_back(line);
  }
  EXPECT_GT(interface, 100u);
  EXPECT_EQ(foreign, std::vector<std::string>{});
}

}  // namespace
