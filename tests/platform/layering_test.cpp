// The platform layer is the bottom floor: its sources include nothing from the
// library folders built on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads the .h and .cpp files lying directly in the folder as text, line by line; subfolders are
// not entered.
TEST(Layering, PlatformIncludesOnlyPlatformHeaders) {
  const std::filesystem::path root = std::filesystem::path(CONFKIT_SOURCE_DIR) / "confkit" / "platform";
  std::vector<std::string> upward;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const auto at = line.find("#include \"confkit/");
      if (at == std::string::npos) continue;
      // The text #include " is 10 characters long, so the path starts at at + 10, and 17 is the
      // length of confkit/platform/. A path such as confkit/bitstream/pgmio_f2p.h differs there
      // and is recorded.
      if (line.compare(at + 10, 17, "confkit/platform/") != 0) {
        upward.push_back(entry.path().filename().string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  // Without this, a folder holding no sources would pass with an empty list.
  EXPECT_GT(files, 0u);
  EXPECT_EQ(upward, std::vector<std::string>{});
}

}  // namespace
