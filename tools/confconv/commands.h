// confconv's sub-commands. Each source file of the program registers its own
// commands with a static CONFCONV_COMMAND_REGISTRAR, so a new command is one new
// file.
#pragma once

#include <string>
#include <vector>

struct CONFCONV_COMMAND {
  std::string name;
  std::string usage;    // arguments after the command name
  std::string summary;  // one line
  // Returns the exit status: 0 success, 1 failure, 2 usage error.
  int (*run)(const std::vector<std::string>& args);
};

std::vector<CONFCONV_COMMAND>& confconv_commands();

struct CONFCONV_COMMAND_REGISTRAR {
  explicit CONFCONV_COMMAND_REGISTRAR(CONFCONV_COMMAND command) {
    confconv_commands().push_back(std::move(command));
  }
};
