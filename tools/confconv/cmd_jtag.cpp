// "confconv jtag CHAIN.cdf|.jcf|.dcf -o OUT.svf" and
// "confconv jtag FILE|bypass:DEVICE ... -o OUT.svf": a program for a JTAG
// chain that programs, verifies or configures every device with a
// programming file while the others stay in BYPASS. Positions are given as a
// chain file lists them: the first nearest TDI. The output's type comes from
// its extension; the file is written whole or not at all.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/jtag/pgmio_command_line_interface.h"
#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kUsage =
    "Usage: confconv jtag CHAIN.cdf|.jcf|.dcf -o OUT.svf [options]\n"
    "       confconv jtag FILE|bypass:DEVICE ... -o OUT.svf [options]\n"
    "Writes a Serial Vector Format program for a JTAG chain: every device with a\n"
    "programming file is programmed (or verified, ...), every other device stays\n"
    "in BYPASS. Positions are listed as in a chain file, the first nearest TDI.\n"
    "Options:\n"
    "  -o, --output OUT.svf     the program (- for standard output)\n"
    "  --frequency TEXT         TCK frequency, e.g. \"10 MHz\", \"500kHz\" (default: the\n"
    "                           chain's maximum)\n"
    "  --voltage 1.8v|3.3v|5.0v programming voltage (default 3.3v)\n"
    "  --no-comments            leave out the step comments\n"
    "  --program                program and verify (the default)\n"
    "  --verify                 verify only\n"
    "  --blank-check            check that the device is erased\n"
    "  --read-back              read the device back\n"
    "The operation options apply to the files given on the command line; a chain\n"
    "file names each device's operations itself.\n";

int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "confconv jtag: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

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

int run_jtag(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  std::string output, frequency, voltage = "3.3v";
  bool comments = true, have_frequency = false, have_output = false;
  uint32_t ops = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name, std::string& into) {
      const std::string prefix = std::string(name) + "=";
      if (a.rfind(prefix, 0) == 0) {
        into = a.substr(prefix.size());
        return true;
      }
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    auto is = [&](const char* name) { return a == name || a.rfind(std::string(name) + "=", 0) == 0; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o" || is("--output")) {
      if (have_output || !value("--output", output)) return usage("-o needs one output file");
      have_output = true;
    } else if (is("--frequency")) {
      if (!value("--frequency", frequency)) return usage("--frequency needs a value");
      have_frequency = true;
    } else if (is("--voltage")) {
      if (!value("--voltage", voltage)) return usage("--voltage needs a value");
      if (voltage != "1.8v" && voltage != "3.3v" && voltage != "5.0v") {
        return usage("--voltage takes 1.8v, 3.3v or 5.0v");
      }
    } else if (a == "--no-comments") {
      comments = false;
    } else if (a == "--program") {
      ops |= PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY;
    } else if (a == "--verify") {
      ops |= PGM_CHAIN_ELEMENT::OP_VERIFY;
    } else if (a == "--blank-check") {
      ops |= PGMIO_JTAG_OP_BLANK_CHECK;
    } else if (a == "--read-back") {
      ops |= PGM_CHAIN_ELEMENT::OP_READ_BACK;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option '" + gen_escape_text(a) + "'").c_str());
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) return usage("no chain file or programming file given");
  if (!have_output || output.empty()) return usage("no output given (-o OUT.svf)");
  const bool chain_file = inputs.size() == 1 && is_chain_file(inputs[0]);
  if (chain_file && ops != 0) {
    return usage("the operation options apply to programming files; the chain file names its operations");
  }
  for (const std::string& in : inputs) {
    if (is_chain_file(in) && !chain_file) return usage("a chain file stands alone");
  }
  if (ops == 0) ops = PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY;

  const bool to_stdout = output == "-";
  if (!to_stdout) {
    const std::string ext = FIO_PATH(output).get_dot_extension_lower();
    if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JAM) ||
        ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JBC) ||
        ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_ISC)) {
      std::fprintf(stderr, "confconv jtag: '%s': STAPL and IEEE 1532 outputs are not built yet; use .svf\n",
                   gen_escape_text(output).c_str());
      return 1;
    }
    if (ext != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SVF)) {
      return usage(("'" + gen_escape_text(output) + "': the output must end in .svf").c_str());
    }
    for (const std::string& in : inputs) {
      if (in.rfind("bypass:", 0) == 0) continue;
      if (fio_is_same_file(FIO_PATH(in), FIO_PATH(output))) {
        std::fprintf(stderr, "confconv jtag: the output '%s' is one of the inputs\n", gen_escape_text(output).c_str());
        return 2;
      }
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
      if (!to_stdout && !e->get_path().empty() && fio_is_same_file(e->get_path(), FIO_PATH(output))) {
        std::fprintf(stderr, "confconv jtag: the output '%s' is one of the inputs\n", gen_escape_text(output).c_str());
        return 2;
      }
    }
  } else {
    for (const std::string& in : inputs) {
      auto element = std::make_unique<PGM_CHAIN_ELEMENT>();
      if (in.rfind("bypass:", 0) == 0) {
        const std::string name = in.substr(7);
        PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(name);
        if (device == nullptr) {
          std::fprintf(stderr, "confconv jtag: unknown device '%s' (confconv devices lists them)\n",
                       gen_escape_text(name).c_str());
          return 1;
        }
        element->set_device(device);
        if (!element->create_pcf_tree(false)) return 1;
      } else {
        if (!FIO_FILE_SYSTEM::exists(FIO_PATH(in))) {
          std::fprintf(stderr, "confconv jtag: cannot read '%s': %s\n", gen_escape_text(in).c_str(),
                       fio_last_open_error().c_str());
          return 1;
        }
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, in.c_str(), true, PGMIO_PASSIVE_SERIAL)) {
          std::fprintf(stderr, "confconv jtag: cannot read a programming file from '%s'\n", gen_escape_text(in).c_str());
          return 1;
        }
        element->set_operation_mask(ops);
      }
      element->set_position(static_cast<int32_t>(chain.size()));
      chain.push_back(element.release());
    }
  }
  if (MSG_INTERNAL_ERROR::count() != errors_before) return 1;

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
  if (!to_stdout) std::fprintf(stderr, "Wrote %s\n", FIO_PATH(output).get_full_path().c_str());
  return 0;
}

const CONFCONV_COMMAND_REGISTRAR jtag_cmd({"jtag", "CHAIN.cdf|FILE|bypass:DEVICE ... -o OUT.svf [options]",
                                           "write an SVF program for a JTAG chain", run_jtag});

}  // namespace
