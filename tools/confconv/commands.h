// confconv's commands and their one command-line parser (CLI11). Each source
// file of the program registers its own commands with a static
// CONFCONV_COMMAND_REGISTRAR, so a new command is one new file. A command
// declares its options and arguments once, each with its help line; the
// parser gives every command "--help", "--opt=value", "--quiet" and the same
// usage errors.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a command's declaration hands back: the action that runs once the
// command line has been parsed into the values the options are bound to. It
// returns the exit status: 0 success, 1 failure, 2 usage error.
using CONFCONV_ACTION = std::function<int()>;

struct CONFCONV_COMMAND {
  CONFCONV_COMMAND(std::string name_, std::string synopsis_, std::string summary_,
                   std::function<CONFCONV_ACTION(CLI::App&)> declare_, std::string details_ = {})
      : name(std::move(name_)), synopsis(std::move(synopsis_)), summary(std::move(summary_)),
        declare(std::move(declare_)), details(std::move(details_)) {}
  std::string name;
  std::string synopsis;  // the arguments after the command name in the usage line
  std::string summary;   // one line
  // Declares the command's options and arguments on app and returns the
  // action that reads them.
  std::function<CONFCONV_ACTION(CLI::App&)> declare;
  std::string details;   // printed after the options in the help, if any
};

std::vector<CONFCONV_COMMAND>& confconv_commands();

struct CONFCONV_COMMAND_REGISTRAR {
  explicit CONFCONV_COMMAND_REGISTRAR(CONFCONV_COMMAND command) {
    confconv_commands().push_back(std::move(command));
  }
};

// The command of that name; null when there is none.
const CONFCONV_COMMAND* confconv_find_command(const std::string& name);

// The parser of a command with its options declared; action receives the
// command's action.
std::unique_ptr<CLI::App> confconv_make_parser(const CONFCONV_COMMAND& command, CONFCONV_ACTION& action);

// Parses args for the command and runs it: help on standard output with
// exit status 0, a usage error (what is wrong, then the short usage) on
// standard error with exit status 2, else the action's status.
int confconv_run_command(const CONFCONV_COMMAND& command, const std::vector<std::string>& args);

// The full help text of a command (usage, every option, details).
std::string confconv_help_text(const CONFCONV_COMMAND& command);

// Reports a usage error found after parsing ("missing output: -o FILE"):
// "confconv NAME: what" and the short usage on standard error; returns 2.
int confconv_usage_error(const CLI::App& app, const std::string& what);

// ---------------------------------------------------------------------------
// Numbers on the command line: "0x" (or "0X") and hexadecimal digits, else
// decimal digits (leading zeros stay decimal).

// Parses a number of that rule from 0 to max; false when the text is none.
bool confconv_parse_number(const std::string& text, uint64_t max, uint64_t& value);

// A validator for an option whose value is such a number from 0 to max; what
// names the value in the message ("an address").
CLI::Validator confconv_number(uint64_t max, const std::string& what = "a number");

// A validator for an option that takes one of the words; what names the
// value in the message ("a key size").
CLI::Validator confconv_one_of(const std::vector<std::string>& words, const std::string& what);

// Declares an option whose value is such a number, stored into target (an
// unsigned integer, or an optional one that is set when the option is given).
template <class T>
CLI::Option* confconv_add_number(CLI::App& app, const std::string& names, T& target, uint64_t max,
                                 const std::string& help, const std::string& what = "a number") {
  return app
      .add_option_function<std::string>(
          names,
          [&target, max](const std::string& text) {
            uint64_t value = 0;
            confconv_parse_number(text, max, value);
            if constexpr (requires { target.emplace(); }) {
              target.emplace(static_cast<typename T::value_type>(value));
            } else {
              target = static_cast<T>(value);
            }
          },
          help)
      ->check(confconv_number(max, what))
      ->type_name("N");
}

// ---------------------------------------------------------------------------
// Standard input and output as files: "-" names standard input where a
// command reads one file and standard output where it writes one.

bool confconv_is_stdio(const std::string& path);
// The path an output is written through: "-" becomes /dev/stdout (which the
// file replacement writes through the process's own descriptor).
std::string confconv_output_path(const std::string& given);
// True when an output path leads to standard output ("-", /dev/stdout, or a
// name of the file or pipe standard output is open on).
bool confconv_writes_stdout(const std::string& given);
// True when the path names an existing file that is not a regular file (a
// device, a FIFO, a directory): an extension is never added to such a name.
bool confconv_names_special_file(const std::string& path);
// Reads standard input whole (a pipe, a terminal or a redirected file), at
// most max_bytes; false with the reason (the system's, or "more than N
// bytes").
bool confconv_read_stdin(uint64_t max_bytes, std::string& bytes, std::string& reason);
// Ends a command whose standard output was closed by its reader (a pipe
// whose reader stopped early): true when that is why a write failed.
bool confconv_stdout_reader_gone();

// Progress of work that may take a while (a conversion, a full dump): while
// it lives and after about a second, a line on standard error says what the
// command is doing and for how long, refreshed every second and cleared at
// the end. Only when standard error is a terminal and --quiet is not given.
class CONFCONV_PROGRESS {
 public:
  explicit CONFCONV_PROGRESS(std::string what);
  ~CONFCONV_PROGRESS();
  CONFCONV_PROGRESS(const CONFCONV_PROGRESS&) = delete;
  CONFCONV_PROGRESS& operator=(const CONFCONV_PROGRESS&) = delete;

 private:
  struct STATE;
  std::unique_ptr<STATE> m_state;
};

// ---------------------------------------------------------------------------
// Where a command's information lines go: standard output, or standard
// error when the command writes its data to standard output; nowhere with
// --quiet. The library's information messages follow the same choice.

// "--quiet" was given.
bool confconv_quiet();
// The command writes data to standard output: information goes to standard
// error from now on.
void confconv_data_to_stdout();
// Prints an information line (printf format, no line break needed).
void confconv_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
