// confconv: command-line access to the confkit library's conversions and
// catalogues. "confconv help" lists the commands; "confconv COMMAND --help"
// or "confconv help COMMAND" explains one.
//
// Every command is parsed by CLI11 from the options it declares (see
// commands.h); this file holds what they share: the dispatch to the command,
// the help and usage texts, the usage errors, the number rule and where
// information lines go.
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

std::vector<CONFCONV_COMMAND>& confconv_commands() {
  static std::vector<CONFCONV_COMMAND> commands;
  return commands;
}

const CONFCONV_COMMAND* confconv_find_command(const std::string& name) {
  for (const auto& c : confconv_commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {

bool g_quiet = false;
bool g_data_to_stdout = false;

void apply_info_console() {
  msg_set_info_console(g_quiet            ? MSG_INFO_CONSOLE::NONE
                       : g_data_to_stdout ? MSG_INFO_CONSOLE::STDERR
                                          : MSG_INFO_CONSOLE::STDOUT);
}

// The help of a command from its declarations: the usage line, the summary,
// the arguments and every option with its help line (in the option groups
// the command declared), then the command's details.
class USAGE_FORMATTER : public CLI::Formatter {
 public:
  USAGE_FORMATTER(std::string usage, std::string details)
      : m_usage(std::move(usage)), m_details(std::move(details)) {}

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out = m_usage + "\n\n" + app->get_description() + "\n";
    const auto positionals = app->get_options([](const CLI::Option* o) { return o->get_positional(); });
    if (!positionals.empty()) {
      out += "\nArguments:\n";
      for (const CLI::Option* o : positionals) out += line(o);
    }
    for (const std::string& group : app->get_groups()) {
      const auto options = app->get_options(
          [&](const CLI::Option* o) { return o->nonpositional() && o->get_group() == group; });
      if (group.empty() || options.empty()) continue;
      out += "\n" + group + ":\n";
      for (const CLI::Option* o : options) out += line(o);
    }
    if (!m_details.empty()) out += "\n" + m_details;
    return out;
  }
  std::string make_usage(const CLI::App*, std::string) const override { return m_usage + "\n"; }
  const std::string& usage() const { return m_usage; }

 private:
  static constexpr size_t kColumn = 28;
  static constexpr size_t kWidth = 100;

  // "  NAMES VALUE  help", the help wrapped at the line width.
  static std::string line(const CLI::Option* o) {
    std::string head = "  ";
    if (o->get_positional()) {
      head += o->get_name();
    } else {
      std::string names = o->get_name(false, true);
      for (size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2)) names.insert(at + 1, " ");
      head += names;
      const std::string type = o->get_type_size() != 0 ? o->get_type_name() : std::string();
      if (!type.empty()) head += " " + (type == "TEXT" ? std::string("VALUE") : type);
    }
    std::string out;
    std::string text = head;
    if (text.size() + 1 > kColumn) {
      out += text + "\n";
      text.clear();
    }
    text.resize(kColumn, ' ');
    std::istringstream words(o->get_description());
    std::string word;
    bool first = true;
    while (words >> word) {
      if (!first && text.size() + 1 + word.size() > kWidth) {
        out += text + "\n";
        text.assign(kColumn, ' ');
        first = true;
      }
      text += (first ? "" : " ") + word;
      first = false;
    }
    return out + text + "\n";
  }

  std::string m_usage;
  std::string m_details;
};

std::string usage_line(const CONFCONV_COMMAND& c) {
  return "Usage: confconv " + c.name + (c.synopsis.empty() ? "" : " " + c.synopsis);
}

// The short usage shown after a usage error.
std::string short_usage(const CLI::App& app) {
  const auto* f = dynamic_cast<const USAGE_FORMATTER*>(app.get_formatter().get());
  std::string text = f != nullptr ? f->usage() + "\n" : "";
  return text + "Run '" + app.get_name() + " --help' for every option.\n";
}

// The option as the user typed it: the last argument naming it (a short or
// long name, or "--name=value"); its first name when none does.
std::string typed_name(const CLI::Option& option, const std::vector<std::string>& args) {
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    const std::string& a = *it;
    if (a.size() < 2 || a[0] != '-') continue;
    const std::string head = a.substr(0, a.find('='));
    if (head.size() > 2 && head[1] == '-' && option.check_lname(head.substr(2))) return head;
    if (head.size() >= 2 && head[1] != '-' && option.check_sname(head.substr(1, 1))) return head.substr(0, 2);
  }
  return option.get_name(false, true).substr(0, option.get_name(false, true).find(','));
}

const CLI::Option* option_named(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* o : app.get_options()) {
    if (o->check_name(name)) return o;
  }
  return nullptr;
}

// What is wrong, in the words of the command line.
std::string describe_error(const CLI::ParseError& error, const CLI::App& app, const std::vector<std::string>& args) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty()) {
      const std::string& first = rest.front();
      if (first.size() > 1 && first[0] == '-') return "unknown option '" + gen_escape_text(first) + "'";
      return "unexpected argument '" + gen_escape_text(first) + "'";
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const size_t colon = what.find(':');
    const CLI::Option* option = colon == std::string::npos ? nullptr : option_named(app, what.substr(0, colon));
    if (option != nullptr) {
      const std::string shown = typed_name(*option, args);
      if (what.find("missing") != std::string::npos) {
        return option->get_positional() ? "missing " + option->get_name() : "missing value for '" + shown + "'";
      }
      if (what.find("At Most") != std::string::npos) return "give '" + shown + "' once";
    }
  }
  return gen_escape_text(what);
}

int print_command_list(std::FILE* stream) {
  std::fprintf(stream, "Usage: confconv COMMAND [ARGUMENTS]\n\nCommands:\n");
  auto commands = confconv_commands();
  std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& c : commands) std::fprintf(stream, "  %-16s %s\n", c.name.c_str(), c.summary.c_str());
  std::fprintf(stream, "\nRun 'confconv COMMAND --help' (or 'confconv help COMMAND') for a command's options.\n");
  return stream == stdout ? 0 : 2;
}

}  // namespace

std::unique_ptr<CLI::App> confconv_make_parser(const CONFCONV_COMMAND& command, CONFCONV_ACTION& action) {
  auto app = std::make_unique<CLI::App>(command.summary, "confconv " + command.name);
  app->formatter(std::make_shared<USAGE_FORMATTER>(usage_line(command), command.details));
  app->set_help_flag("-h,--help", "show this help and exit");
  app->add_flag("-q,--quiet", g_quiet, "print no information lines (errors and requested data only)");
  action = command.declare(*app);
  return app;
}

std::string confconv_help_text(const CONFCONV_COMMAND& command) {
  CONFCONV_ACTION action;
  return confconv_make_parser(command, action)->help();
}

int confconv_usage_error(const CLI::App& app, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%s", app.get_name().c_str(), what.c_str(), short_usage(app).c_str());
  return 2;
}

int confconv_run_command(const CONFCONV_COMMAND& command, const std::vector<std::string>& args) {
  CONFCONV_ACTION action;
  const std::unique_ptr<CLI::App> app = confconv_make_parser(command, action);
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app->help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    return confconv_usage_error(*app, describe_error(e, *app, args));
  }
  apply_info_console();
  return action();
}

bool confconv_parse_number(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text.front() == '+' || text.front() == '-' || text.front() == ' ') return false;
  long long n = 0;
  if (!gen_parse_integer(text, n) || n < 0 || static_cast<uint64_t>(n) > max) return false;
  value = static_cast<uint64_t>(n);
  return true;
}

CLI::Validator confconv_number(uint64_t max, const std::string& what) {
  char range[64];
  std::snprintf(range, sizeof range, max > 0xFFFF ? "0 to 0x%llX" : "0 to %llu", static_cast<unsigned long long>(max));
  const std::string description = what + " (" + range + ")";
  return CLI::Validator(
      [max, description](std::string& text) {
        uint64_t value = 0;
        if (confconv_parse_number(text, max, value)) return std::string();
        return "'" + gen_escape_text(text) + "' is not " + description;
      },
      "");
}

CLI::Validator confconv_one_of(const std::vector<std::string>& words, const std::string& what) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  return CLI::Validator(
      [words, what, list](std::string& text) {
        if (std::find(words.begin(), words.end(), text) != words.end()) return std::string();
        return "'" + gen_escape_text(text) + "' is not " + what + " (" + list + ")";
      },
      "");
}

bool confconv_is_stdio(const std::string& path) { return path == "-"; }

std::string confconv_output_path(const std::string& given) { return given == "-" ? "/dev/stdout" : given; }

bool confconv_writes_stdout(const std::string& given) {
  if (given == "-") return true;
  struct stat out {}, target {};
  return fstat(STDOUT_FILENO, &out) == 0 && stat(given.c_str(), &target) == 0 && out.st_dev == target.st_dev &&
         out.st_ino == target.st_ino;
}

bool confconv_names_special_file(const std::string& path) { return fio_names_special_file(FIO_PATH(path)); }

bool confconv_read_stdin(uint64_t max_bytes, std::string& bytes, std::string& reason) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      reason = "more than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool confconv_stdout_reader_gone() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

struct CONFCONV_PROGRESS::STATE {
  std::string what;
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  bool shown = false;
  std::thread thread;
};

CONFCONV_PROGRESS::CONFCONV_PROGRESS(std::string what) {
  if (g_quiet || isatty(STDERR_FILENO) != 1) return;
  m_state = std::make_unique<STATE>();
  m_state->what = std::move(what);
  STATE* s = m_state.get();
  s->thread = std::thread([s] {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (int seconds = 1; !s->wake.wait_for(lock, std::chrono::seconds(1), [s] { return s->done; }); ++seconds) {
      std::fprintf(stderr, "\r%s ... %d s", s->what.c_str(), seconds);
      std::fflush(stderr);
      s->shown = true;
    }
  });
}

CONFCONV_PROGRESS::~CONFCONV_PROGRESS() {
  if (!m_state) return;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->done = true;
  }
  m_state->wake.notify_all();
  m_state->thread.join();
  // The line is cleared, so what follows starts at the left.
  if (m_state->shown) std::fputs("\r\033[K", stderr);
}

bool confconv_quiet() { return g_quiet; }

void confconv_data_to_stdout() {
  g_data_to_stdout = true;
  apply_info_console();
}

void confconv_info(const char* format, ...) {
  if (g_quiet) return;
  std::FILE* stream = g_data_to_stdout ? stderr : stdout;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fputc('\n', stream);
}

namespace {

// The commands as a Markdown table: each one's usage and summary, as its
// help shows them. The README's table of commands is this text.
int print_command_table() {
  auto commands = confconv_commands();
  std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const auto cell = [](const std::string& text) {
    std::string out;
    bool space = false;
    for (const char c : text) {
      if (c == ' ' || c == '\n') {
        space = !out.empty();
        continue;
      }
      if (space) out += ' ';
      space = false;
      if (c == '|') out += '\\';
      out += c;
    }
    return out;
  };
  std::printf("| Command | What it does |\n|---|---|\n");
  for (const auto& c : commands) {
    const std::string usage = c.name + (c.synopsis.empty() ? "" : " " + c.synopsis);
    std::printf("| `confconv %s` | %s |\n", cell(usage).c_str(), cell(c.summary).c_str());
  }
  return 0;
}

CONFCONV_ACTION declare_help(CLI::App& app) {
  auto name = std::make_shared<std::string>();
  auto markdown = std::make_shared<bool>(false);
  app.add_option("COMMAND", *name, "the command to explain (default: list the commands)");
  app.add_flag("--markdown", *markdown, "list the commands as a Markdown table (the README's table of commands)");
  return [name, markdown, &app]() {
    if (*markdown) return name->empty() ? print_command_table() : confconv_usage_error(app, "--markdown lists every command");
    if (name->empty()) return print_command_list(stdout);
    const CONFCONV_COMMAND* c = confconv_find_command(*name);
    if (c == nullptr) return confconv_usage_error(app, "unknown command '" + gen_escape_text(*name) + "'");
    std::fputs(confconv_help_text(*c).c_str(), stdout);
    return 0;
  };
}

CONFCONV_ACTION declare_version(CLI::App&) {
  return [] {
    std::printf("confconv\n%s\n%s\n", ver_get_korvex_full_version(), ver_get_korvex_copyright_ascii());
    return 0;
  };
}

const CONFCONV_COMMAND_REGISTRAR help_cmd({"help", "[COMMAND] [--markdown]", "list the commands, or explain one",
                                           declare_help});
const CONFCONV_COMMAND_REGISTRAR version_cmd({"version", "", "show the version", declare_version});

int entry(int argc, char** argv) {
  if (argc < 2) return print_command_list(stderr);
  std::string name = argv[1];
  if (name == "-h" || name == "--help") name = "help";
  if (name == "-v" || name == "--version") name = "version";
  const CONFCONV_COMMAND* command = confconv_find_command(name);
  if (command == nullptr) {
    std::fprintf(stderr, "confconv: unknown command '%s'\n", gen_escape_text(name).c_str());
    print_command_list(stderr);
    return 2;
  }
  // Every file the command reads is one of its inputs, which no output of
  // the command may replace.
  FIO_INPUT_GUARD inputs;
  int status = confconv_run_command(*command, std::vector<std::string>(argv + 2, argv + argc));
  // A reader that closed the pipe early (confconv devices | head -1) ends the
  // command as it ends other filters: with a failure status and no message.
  // What is left to write goes nowhere, so the final check of standard
  // output finds nothing to report.
  if ((std::ferror(stdout) || __fpending(stdout) > 0) && confconv_stdout_reader_gone()) {
    if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
      std::clearerr(stdout);
    }
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit or into a pipe that nobody reads fails
  // with EFBIG or EPIPE instead of killing the process, so the writer removes
  // its temporary file and the failure is reported with exit status 1.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  msg_set_stack_size(0);
  return msg_exe_main(argc, argv, entry);
}
