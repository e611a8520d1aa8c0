// "confconv jtag CHAIN.cdf|.jcf|.dcf -o OUT.svf" and
// "confconv jtag FILE|bypass:DEVICE ... -o OUT.svf|OUT.jam|OUT.jbc": a program for a JTAG
// chain that programs, verifies or configures every device with a
// programming file while the others stay in BYPASS. Positions are given as a
// chain file lists them: the first nearest TDI. The output's type comes from
// its extension; the file is written whole or not at all.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain_files.h"
#include "commands.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_command_line_interface.h"
#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kDetails =
    "Every device with a programming file is programmed (or verified, ...), every other device stays in\n"
    "BYPASS. Positions are listed as in a chain file, the first nearest TDI. The operation options apply\n"
    "to the files given on the command line; a chain file names each device's operations itself.\n";

int usage(const CLI::App& app, const std::string& why) { return confconv_usage_error(app, why); }

bool is_chain_file(const std::string& path) {
  const std::string ext = FIO_PATH(path).get_dot_extension_lower();
  return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_CDF) ||
         ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JCF) ||
         ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_DCF);
}

struct CHAIN_HOLDER {
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  ~CHAIN_HOLDER() { pgmio_free_chain(chain); }
};

struct JTAG_ARGS {
  std::vector<std::string> inputs;
  std::string output, voltage = "3.3v";
  std::optional<std::string> frequency;
  bool no_comments = false, program = false, verify = false, blank_check = false, read_back = false;
  bool uncompressed = false, checksum_action = false;
};

int run_jtag(const CLI::App& app, const JTAG_ARGS& a) {
  const std::vector<std::string>& inputs = a.inputs;
  const std::string& output = a.output;
  const std::string& voltage = a.voltage;
  std::string frequency = a.frequency.value_or("");
  const bool comments = !a.no_comments, have_frequency = a.frequency.has_value();
  uint32_t ops = 0;
  if (a.program) ops |= PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY;
  if (a.verify) ops |= PGM_CHAIN_ELEMENT::OP_VERIFY;
  if (a.blank_check) ops |= PGMIO_JTAG_OP_BLANK_CHECK;
  if (a.read_back) ops |= PGM_CHAIN_ELEMENT::OP_READ_BACK;
  if (inputs.empty()) return usage(app, "missing input: a chain file or programming files");
  if (output.empty()) return usage(app, "missing output: -o OUT.svf");
  const bool chain_file = inputs.size() == 1 && is_chain_file(inputs[0]);
  if (chain_file && ops != 0) {
    return usage(app, "the operation options apply to programming files; the chain file names its operations");
  }
  for (const std::string& in : inputs) {
    if (is_chain_file(in) && !chain_file) return usage(app, "a chain file stands alone");
  }
  if (ops == 0) ops = PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY;

  const bool to_stdout = output == "-";
  bool stapl = false;
  if (!to_stdout) {
    const std::string ext = FIO_PATH(output).get_dot_extension_lower();
    stapl = ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JAM) ||
            ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JBC) ||
            ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_ISC);
    if (!stapl && ext != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SVF)) {
      return usage(app, "'" + gen_escape_text(output) + "': the output must end in .svf, .jam, .jbc or .isc");
    }
    for (const std::string& in : inputs) {
      if (in.rfind("bypass:", 0) != 0) fio_note_input(FIO_PATH(in));
    }
    if (std::string reason; !fio_check_output(FIO_PATH(output), reason)) {
      pgmio_report_write_error(FIO_PATH(output), reason);
      return 1;
    }
  }

  const int errors_before = MSG_INTERNAL_ERROR::count();
  CHAIN_HOLDER holder;
  std::vector<PGM_CHAIN_ELEMENT*>& chain = holder.chain;
  if (chain_file) {
    PGM_PROGRAMMING_MODE type = PGM_PROGRAMMING_MODE_JTAG;
    if (!PGMIO_CDF::read(FIO_PATH(inputs[0]), type, chain)) return 1;
    if (type != PGM_PROGRAMMING_MODE_JTAG) {
      std::fprintf(stderr, "confconv jtag: '%s' is not a JTAG chain\n", gen_escape_text(inputs[0]).c_str());
      return 1;
    }
    // Chain files name the files they expect to be read alongside them; the
    // output must not be one of them.
    for (PGM_CHAIN_ELEMENT* e : chain) {
      if (!e->get_path().empty()) fio_note_input(e->get_path());
    }
    if (std::string reason; !to_stdout && !fio_check_output(FIO_PATH(output), reason)) {
      pgmio_report_write_error(FIO_PATH(output), reason);
      return 1;
    }
  } else {
    for (const std::string& in : inputs) {
      std::unique_ptr<PGM_CHAIN_ELEMENT> element = jtag_chain_position("confconv jtag", in, ops);
      if (element == nullptr) return 1;
      element->set_position(static_cast<int32_t>(chain.size()));
      chain.push_back(element.release());
    }
  }
  if (MSG_INTERNAL_ERROR::count() != errors_before) return 1;

  if (!stapl && (a.uncompressed || a.checksum_action)) {
    return usage(app, "--uncompressed and --checksum-action apply to STAPL (.jam, .jbc) outputs");
  }
  if (stapl) {
    // The composer's settings for this run.
    std::optional<CFG_SCOPED_VALUE> plain, checksum;
    if (a.uncompressed) plain.emplace("pgmio_gen_uncmp_jam_file", "on");
    if (a.checksum_action) checksum.emplace("jam_read_checksum", "on");
    PGMIO_CMD_LN_INTERFACE cli;
    const bool ok = cli.create_output_file(chain, FIO_PATH(output));
    if (!ok || MSG_INTERNAL_ERROR::count() != errors_before) {
      if (ok) FIO_FILE_SYSTEM::remove(FIO_PATH(output));
      return 1;
    }
    confconv_info("Wrote %s", FIO_PATH(output).get_full_path().c_str());
    return 0;
  }
  if (!have_frequency) {
    std::string text;
    if (pgmio_get_max_tck_frequency(&chain, &text) != 0xFFFFFFFFu) frequency = text;
  }
  bool ok = false;
  if (to_stdout) {
    PGMIO_SVF svf(0, comments, 10000, PGMIO_CMD_LN_INTERFACE::voltage_code(voltage));
    ok = svf.create_output(chain, frequency, 1, nullptr);
    if (ok && std::fflush(stdout) != 0) ok = false;
  } else {
    PGMIO_CMD_LN_INTERFACE cli;
    ok = cli.create_output_file(chain, frequency, voltage, FIO_PATH(output), comments, 0);
  }
  if (!ok || MSG_INTERNAL_ERROR::count() != errors_before) {
    if (!to_stdout && ok) FIO_FILE_SYSTEM::remove(FIO_PATH(output));
    return 1;
  }
  if (!to_stdout) confconv_info("Wrote %s", FIO_PATH(output).get_full_path().c_str());
  return 0;
}

CONFCONV_ACTION declare_jtag(CLI::App& app) {
  auto a = std::make_shared<JTAG_ARGS>();
  app.add_option("INPUT", a->inputs,
                 "a chain file (.cdf, .jcf, .dcf), or the chain's programming files and bypass:DEVICE for a "
                 "device without one, the first nearest TDI");
  app.add_option("-o,--output", a->output, "the program: .svf (SVF; - for standard output), .jam (STAPL), .jbc (STAPL byte code) or .isc "
                 "(IEEE 1532 data)")
      ->type_name("OUT.svf|OUT.jam|OUT.jbc|OUT.isc");
  app.add_option("--frequency", a->frequency, "TCK frequency, e.g. \"10 MHz\", \"500kHz\" (default: the chain's maximum)")
      ->type_name("FREQUENCY");
  app.add_option("--voltage", a->voltage, "programming voltage (default 3.3v)")
      ->check(confconv_one_of({"1.8v", "3.3v", "5.0v"}, "a programming voltage"))
      ->type_name("1.8v|3.3v|5.0v");
  app.add_flag("--no-comments", a->no_comments, "leave out the step comments");
  app.add_flag("--program", a->program, "program and verify (the default)");
  app.add_flag("--verify", a->verify, "verify only");
  app.add_flag("--blank-check", a->blank_check, "check that the device is erased");
  app.add_flag("--read-back", a->read_back, "read the device back");
  app.add_flag("--uncompressed", a->uncompressed, "STAPL: write the data arrays in plain hexadecimal");
  app.add_flag("--checksum-action", a->checksum_action, "STAPL: add the READ_CHECKSUM action");
  return [&app, a] {
    // The program on standard output leaves the information lines to
    // standard error.
    if (a->output == "-") confconv_data_to_stdout();
    return run_jtag(app, *a);
  };
}

const CONFCONV_COMMAND_REGISTRAR jtag_cmd({"jtag", "CHAIN.cdf|FILE|bypass:DEVICE ... -o OUT.svf|OUT.jam|OUT.jbc|OUT.isc [options]",
                                           "write an SVF or STAPL program (or IEEE 1532 data) for a JTAG chain", declare_jtag, kDetails});

}  // namespace
