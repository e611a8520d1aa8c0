// Every command of the README's cookbook runs on the build's samples and
// succeeds: the commands are taken from the README itself, so the section
// cannot drift from what the programs do. Intel HEX it writes is read by
// srec_info.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The indented command lines between the cookbook's markers.
std::vector<std::string> cookbook_commands() {
  const std::string readme = read_text(std::string(CONFKIT_SOURCE_DIR) + "/README.md");
  const size_t begin = readme.find("<!-- cookbook -->");
  const size_t end = readme.find("<!-- end of cookbook -->");
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  std::vector<std::string> commands;
  if (begin == std::string::npos || end == std::string::npos) return commands;
  std::istringstream in(readme.substr(begin, end - begin));
  for (std::string line; std::getline(in, line);) {
    const size_t text = line.find_first_not_of(' ');
    if (text != std::string::npos && text >= 7) commands.push_back(line.substr(text));
  }
  return commands;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ReadmeCookbook, EveryCommandRuns) {
  const std::vector<std::string> commands = cookbook_commands();
  // Eleven tasks, some of two or four commands.
  ASSERT_GE(commands.size(), 11u);
  ScratchDir dir;
  const std::string bin = built_program("confconv").substr(0, built_program("confconv").rfind('/'));
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::string line = replace_all(command, "build/samples/", std::string(CONFKIT_BINARY_DIR) + "/samples/");
    std::string out, err;
    // In a subshell of its own, so that its own redirections stay its own.
    const int status = run_command("cd '" + dir.path() + "' && (export OSTREL_INI= CI=true PATH='" + bin +
                                       "':\"$PATH\"; " + line + ")",
                                   out, err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("Internal Error"), std::string::npos) << err;
  }
  std::string out, err;
  for (const char* hex : {"design.hex", "user.hex", "processor.hexout"}) {
    EXPECT_EQ(run_command("srec_info '" + dir.file(hex) + "' -intel", out, err), 0) << hex << err;
  }
}

}  // namespace
