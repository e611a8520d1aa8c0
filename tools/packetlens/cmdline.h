// packetlens command line: the parsed record, the parser and the fixed texts.
#pragma once

#include <cstdio>
#include <string>

struct PACKETLENS_CMDLINE {
  std::string sof_input;     // the ".sof" input; empty when none
  std::string object_input;  // the ".o" input; empty when none
  std::string output;        // "-o"/"--output"; empty means standard output
  bool help = false;
  bool version = false;
};

// The program name shown in messages: the base name of argv[0], or
// "packetlens" when there is none.
std::string packetlens_program_name(int argc, char** argv);

// Parses the arguments after the program path into cmd, printing every error
// to standard error. False when any error was printed.
bool packetlens_parse(int argc, char** argv, PACKETLENS_CMDLINE& cmd);

void packetlens_print_version(const std::string& program, std::FILE* stream = stdout);
void packetlens_print_usage(const std::string& program, std::FILE* stream = stdout);
