// bootforge command line: the parsed record, the parser and the fixed texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct BOOTFORGE_CMDLINE {
  std::string descriptor;    // the ".sbd" input
  std::string psof;          // the ".psof" input
  std::string sbi;           // the ".sbi" input
  std::string sof_output;    // -s, with the SRAM Object File extension
  std::string pof_output;    // -p
  std::string rbf_output;    // -r
  std::string ttf_output;    // -t
  std::string hex_output;    // -x
  std::string boot_data;     // -b
  std::string sim_base;      // -m, as given
  std::vector<std::string> hex_inputs;  // every other input, each full path once
  uint32_t hex_address = 0;  // -a
  bool hex_address_given = false;
  std::string device_name;   // -d
  std::string cfg_device;    // -e, as typed
  bool quiet = false;
  bool no_compression = false;
  bool version = false;
  bool help = false;
};

// The program name shown in the version block and the usage text: the base
// name of argv[0], or "bootforge" when there is none.
std::string bootforge_program_name(int argc, char** argv);

// Parses the arguments after the program path into cmd, printing every error
// to standard error. False when any error was printed.
bool bootforge_parse(int argc, char** argv, BOOTFORGE_CMDLINE& cmd);

// The value of "-a": C integer text ("0x" hexadecimal, leading 0 octal, else
// decimal), read up to the first character that does not fit; a value past
// 32 bits gives 0xFFFFFFFF.
uint32_t bootforge_parse_address(const std::string& text);

void bootforge_print_version(const std::string& program, std::FILE* stream);
void bootforge_print_usage(const std::string& program, std::FILE* stream);
