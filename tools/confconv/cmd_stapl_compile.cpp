// "confconv stapl-compile IN.jam -o OUT.jbc [--uncompressed]": compiles a
// STAPL text into STAPL byte code (docs/stapl-bytecode.md), the arrays'
// initial data compressed where that is smaller unless --uncompressed.
// "-" reads the text from standard input or writes the byte code to
// standard output.
#include <memory>
#include <string>

#include "commands.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/staplcc.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kCommand = "confconv stapl-compile";

struct ARGS {
  std::string input;
  std::string output;
  bool uncompressed = false;
};

int run_stapl_compile(const ARGS& a) {
  FIO_INPUT_GUARD guard;
  const bool from_stdin = confconv_is_stdio(a.input);
  const bool to_stdout = confconv_writes_stdout(a.output);
  if (to_stdout) confconv_data_to_stdout();
  const std::string output = confconv_output_path(a.output);
  std::string report;
  int result = STAPLCC_OK;
  if (from_stdin) {
    std::string text, reason;
    if (!confconv_read_stdin(STAPLCC_MAX_TEXT_BYTES, text, reason)) {
      std::fprintf(stderr, "%s: standard input: %s\n", kCommand, reason.c_str());
      return 1;
    }
    result = staplcc_compile_text(text, "standard input", output, !a.uncompressed, report);
  } else {
    fio_note_input(FIO_PATH(a.input));
    result = jbc2_compile(a.input, output, 0, a.uncompressed ? 0 : 1, 0, report);
  }
  if (result != STAPLCC_OK) {
    if (to_stdout && confconv_stdout_reader_gone()) return 1;
    std::fprintf(stderr, "%s: %s\n", kCommand, gen_escape_text(report, false).c_str());
    return 1;
  }
  confconv_info("Wrote %s (STAPL byte code%s)", gen_escape_text(to_stdout ? "standard output" : a.output, false).c_str(),
                a.uncompressed ? ", arrays uncompressed" : "");
  return 0;
}

CONFCONV_ACTION declare_stapl_compile(CLI::App& app) {
  auto a = std::make_shared<ARGS>();
  app.add_option("IN", a->input, "the STAPL text (.jam); - for standard input");
  app.add_option("-o,--output", a->output, "the byte-code file (.jbc); - for standard output")->type_name("OUT.jbc");
  app.add_flag("--uncompressed", a->uncompressed, "store every array's initial data plain (default: compressed where smaller)");
  return [&app, a] {
    if (a->input.empty()) return confconv_usage_error(app, "missing input: IN.jam");
    if (a->output.empty()) return confconv_usage_error(app, "missing output: -o OUT.jbc");
    return run_stapl_compile(*a);
  };
}

const CONFCONV_COMMAND_REGISTRAR stapl_compile_cmd(
    {"stapl-compile", "IN.jam -o OUT.jbc [--uncompressed]",
     "compile a STAPL text into STAPL byte code", declare_stapl_compile,
     "The text's CRC statement, when it has one, must match the text. A fault in the text is reported with\n"
     "its line, and the output is then left as it was.\n"});

}  // namespace
