// confconv: command-line access to the confkit library's conversions and
// catalogues. "confconv help" lists the commands.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/platform/buildstamp.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"

std::vector<CONFCONV_COMMAND>& confconv_commands() {
  static std::vector<CONFCONV_COMMAND> commands;
  return commands;
}

namespace {

void print_usage(std::FILE* stream) {
  std::fprintf(stream, "Usage: confconv COMMAND [ARGUMENTS]\n\nCommands:\n");
  auto commands = confconv_commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& c : commands) {
    const std::string head = c.name + (c.usage.empty() ? "" : " " + c.usage);
    std::fprintf(stream, "  %-36s %s\n", head.c_str(), c.summary.c_str());
  }
}

int run_help(const std::vector<std::string>&) {
  print_usage(stdout);
  return 0;
}

int run_version(const std::vector<std::string>&) {
  std::printf("confconv\n%s\n%s\n", ver_get_korvex_full_version(), ver_get_korvex_copyright_ascii());
  return 0;
}

const CONFCONV_COMMAND_REGISTRAR help_cmd({"help", "", "show this list", run_help});
const CONFCONV_COMMAND_REGISTRAR version_cmd({"version", "", "show the version", run_version});

int entry(int argc, char** argv) {
  if (argc < 2) {
    print_usage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help") return run_help({});
  if (name == "-v" || name == "--version") return run_version({});
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : confconv_commands()) {
    if (c.name != name) continue;
    // Every file the command reads is one of its inputs, which no output of
    // the command may replace.
    FIO_INPUT_GUARD inputs;
    return c.run(args);
  }
  std::fprintf(stderr, "confconv: unknown command '%s'\n", name.c_str());
  print_usage(stderr);
  return 2;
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
