// "confconv play FILE.jam|.jbc [--action NAME]... [--define NAME=VALUE]...
// (--sim CHAIN.cdf|DEVICE,... | --remote HOST:PORT) [--trace FILE]": runs an
// action of a STAPL program on a simulated chain or through a remote_bitbang
// server. Without --action the program's actions are listed. PRINT lines go
// to standard output, EXPORT values as "Export: KEY = VALUES"; the exit
// status is the program's EXIT code. --trace writes every scan as text,
// whole or not at all.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/jtag/pgmio_jtag_remote.h"
#include "confkit/jtag/pgmio_jtag_sim.h"
#include "confkit/jtag/pgmio_stapl_player.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kCommand = "confconv play";

constexpr const char* kDetails =
    "Without --action the program's actions are listed with their procedures; several --action options run\n"
    "in turn on the same chain (PROGRAM, then VERIFY), up to the first that fails. OPTIONAL procedures of the\n"
    "action run when --define NAME=1 names them, RECOMMENDED ones unless --define NAME=0 does; any other\n"
    "--define sets a scalar of the program's DATA blocks. --sim models the chain (a chain file, or\n"
    "positions as confconv jtag takes them, separated by commas: programming files, catalogue devices,\n"
    "bypass:DEVICE; the first nearest TDI). --remote drives a remote_bitbang server. The exit status is the\n"
    "program's EXIT code (0 success); a fault of the program, the chain or the connection gives 1.\n";

std::string shown(const std::string& text) { return gen_escape_text(text, false); }

struct PLAY_ARGS {
  std::string file;
  std::vector<std::string> actions;
  std::vector<std::string> defines;
  std::string sim;
  std::string remote;
  std::string trace;
  uint64_t max_steps = PGMIO_STAPL_LIMITS().max_steps;
  uint64_t timeout_s = 10;
  uint64_t tck_hz = 0;
};

std::vector<std::string> split_positions(const std::string& list) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

int list_actions(const std::string& file, const PGMIO_STAPL_PROGRAM& program) {
  std::printf("Actions of %s:\n", shown(file).c_str());
  for (const PGMIO_STAPL_ACTION_DEF& a : program.actions) {
    std::string steps;
    for (const PGMIO_STAPL_ACTION_STEP& s : a.steps) {
      steps += (steps.empty() ? "" : ", ") + shown(s.procedure);
      if (s.usage == PGMIO_STAPL_USAGE::OPTIONAL) steps += " (optional)";
      if (s.usage == PGMIO_STAPL_USAGE::RECOMMENDED) steps += " (recommended)";
    }
    std::printf("  %s%s%s: %s\n", shown(a.name).c_str(), a.description.empty() ? "" : " ",
                a.description.empty() ? "" : ("\"" + shown(a.description) + "\"").c_str(), steps.c_str());
  }
  return 0;
}

int run_play(const CLI::App& app, const PLAY_ARGS& a) {
  if (a.file.empty()) return confconv_usage_error(app, "missing input: FILE.jam|FILE.jbc");
  if (!a.actions.empty() && a.sim.empty() == a.remote.empty()) {
    return confconv_usage_error(app, "give the chain: one of --sim CHAIN.cdf|DEVICE,... and --remote HOST:PORT");
  }
  for (const std::string& d : a.defines) {
    if (d.find('=') == std::string::npos || d[0] == '=') {
      return confconv_usage_error(app, "--define " + d + ": expected NAME=VALUE");
    }
  }
  if (a.timeout_s == 0) return confconv_usage_error(app, "--timeout 0: give at least 1 second");
  PGMIO_STAPL_PROGRAM program;
  std::string error;
  if (!pgmio_stapl_load_program(a.file, program, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kCommand, shown(a.file).c_str(), error.c_str());
    return 1;
  }
  if (a.actions.empty()) return list_actions(a.file, program);

  std::unique_ptr<PGMIO_JTAG_SIM_CHAIN> sim;
  std::unique_ptr<PGMIO_JTAG_CABLE> cable;
  if (!a.sim.empty()) {
    sim = PGMIO_JTAG_SIM_CHAIN::create(split_positions(a.sim), error);
    if (!sim) {
      std::fprintf(stderr, "%s: --sim %s: %s\n", kCommand, shown(a.sim).c_str(), error.c_str());
      return 1;
    }
    cable = std::make_unique<PGMIO_JTAG_SIM_CABLE>(*sim);
  } else {
    auto remote = std::make_unique<PGMIO_JTAG_REMOTE_CABLE>();
    remote->set_timeout_ms(static_cast<int>(a.timeout_s * 1000));
    if (!remote->open(a.remote)) {
      std::fprintf(stderr, "%s: %s\n", kCommand, shown(remote->error()).c_str());
      return 1;
    }
    cable = std::move(remote);
  }

  PGMIO_JTAG_ENGINE engine(*cable);
  engine.set_wait_clock_hz(a.tck_hz);
  PGMIO_STAPL_PLAYER player(program, engine);
  PGMIO_STAPL_LIMITS limits;
  limits.max_steps = a.max_steps;
  player.set_limits(limits);
  // The program's texts are shown with control characters escaped.
  player.on_print([](const std::string& text) { std::printf("%s\n", shown(text).c_str()); });
  player.on_export([](const std::string& key, const std::string& values) {
    std::printf("Export: %s = %s\n", shown(key).c_str(), shown(values).c_str());
  });
  std::string trace;
  if (!a.trace.empty()) {
    player.on_scan([&trace](const PGMIO_STAPL_SCAN_TRACE& scan) { trace += pgmio_stapl_trace_line(scan) + "\n"; });
  }
  for (const std::string& d : a.defines) {
    const size_t eq = d.find('=');
    player.define(d.substr(0, eq), d.substr(eq + 1));
  }

  // The actions run in turn on the same chain, up to the first that fails.
  int status = 0;
  uint64_t steps = 0;
  for (const std::string& action : a.actions) {
    const PGMIO_STAPL_RUN run = player.run(action);
    std::fflush(stdout);
    steps += run.steps;
    if (!run.completed) {
      std::fprintf(stderr, "%s: %s: %s\n", kCommand, shown(a.file).c_str(), shown(run.error).c_str());
      status = 1;
    } else if (run.exit_code != 0) {
      std::fprintf(stderr, "%s: %s: action %s ended with exit code %d\n", kCommand, shown(a.file).c_str(),
                   shown(action).c_str(), run.exit_code);
      // An exit status holds 0 to 255; a code outside is a failure all the same.
      status = run.exit_code > 0 && run.exit_code < 256 ? run.exit_code : 1;
    }
    if (status != 0) break;
  }
  if (auto* remote = dynamic_cast<PGMIO_JTAG_REMOTE_CABLE*>(cable.get())) {
    remote->close();
    if (status == 0 && !remote->error().empty()) {
      std::fprintf(stderr, "%s: %s\n", kCommand, shown(remote->error()).c_str());
      status = 1;
    }
  }
  if (!a.trace.empty()) {
    std::string why;
    if (!fio_replace_file(FIO_PATH(confconv_output_path(a.trace)), trace.data(), trace.size(), why)) {
      std::fprintf(stderr, "%s: cannot write '%s': %s\n", kCommand, shown(a.trace).c_str(), why.c_str());
      return 1;
    }
  }
  if (sim && !confconv_quiet() && status == 0) {
    std::string names;
    for (const std::string& n : a.actions) names += (names.empty() ? "" : ", ") + shown(n);
    confconv_info("Played %s of %s on the simulated chain (%llu statements, %llu TCK cycles)", names.c_str(),
                  shown(FIO_PATH(a.file).get_file_name()).c_str(), static_cast<unsigned long long>(steps),
                  static_cast<unsigned long long>(engine.cycles()));
  }
  return status;
}

CONFCONV_ACTION declare_play(CLI::App& app) {
  auto a = std::make_shared<PLAY_ARGS>();
  app.add_option("FILE", a->file, "the STAPL program: text (.jam) or byte code (.jbc, plain or compressed)");
  app.add_option("--action", a->actions,
                 "the action to run; repeated, the actions run in turn on the same chain (without it, the actions are listed)")
      ->type_name("NAME");
  app.add_option("--define", a->defines, "NAME=VALUE: run (1) or skip (0) an OPTIONAL or RECOMMENDED procedure, or set a DATA scalar")
      ->type_name("NAME=VALUE");
  app.add_option("--sim", a->sim, "play on a simulated chain: a chain file, or positions separated by commas")
      ->type_name("CHAIN|POSITIONS");
  app.add_option("--remote", a->remote, "play through a remote_bitbang server")->type_name("HOST:PORT");
  app.add_option("--trace", a->trace, "write every scan (length, TDI, TDO expected and mask, TDO captured) to FILE")
      ->type_name("FILE");
  confconv_add_number(app, "--max-steps", a->max_steps, UINT64_MAX,
                      "stop a program after N statements (default 1000000000)");
  confconv_add_number(app, "--timeout", a->timeout_s, 3600,
                      "seconds a remote server may take to answer (default 10)");
  confconv_add_number(app, "--tck", a->tck_hz, 1000000000,
                      "with --remote: the server clocks TCK at most at N Hz, so a WAIT of microseconds is clocked "
                      "as cycles instead of a pause");
  return [&app, a] { return run_play(app, *a); };
}

const CONFCONV_COMMAND_REGISTRAR play_cmd({"play", "FILE.jam|FILE.jbc [--action NAME] (--sim CHAIN|--remote HOST:PORT)",
                                           "run an action of a STAPL program on a simulated chain or a remote_bitbang server",
                                           declare_play, kDetails});

}  // namespace
