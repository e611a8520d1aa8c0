// "confconv chain FILE.cdf|.jcf|.dcf" lists a chain file: position, device,
// programming file, operations, pin-state file and the chain type.
// "--write OUT.cdf" writes what was read as a chain description file;
// "--jtag-info" prints the chain's identity string instead of the listing.
// "confconv chain --create FILE|bypass:DEVICE ... -o OUT.cdf" writes a JTAG
// chain description file of the positions in the order given (the first
// nearest TDI): each programming file programmed and verified, each
// bypass:DEVICE left in BYPASS.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chain_files.h"
#include "commands.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

// Reads a chain file into a list of elements, then prints it as a table, writes it out as a chain
// description file, or both. With --jtag-info the identity string replaces the table, and the
// chain is read only if --write still needs it. Arguments are checked before any file is read; a
// usage error or an output equal to the input gives status 2, a failed read or write 1.
std::string operations_text(uint32_t mask) {
  std::string text;
  auto add = [&](const char* word) { text += (text.empty() ? "" : ",") + std::string(word); };
  if (mask & PGM_CHAIN_ELEMENT::OP_CONFIGURE) add("configure");
  if (mask & PGM_CHAIN_ELEMENT::OP_VERIFY) add("verify");
  if (mask & PGM_CHAIN_ELEMENT::OP_READ_BACK) add("read-back");
  if (mask & PGM_CHAIN_ELEMENT::OP_IPS_FILE) add("pin-states");
  // Bits without a name are kept and shown in hexadecimal, so an unknown operation stays visible:
  // a remainder of 0x40 adds "0x40" to the list.
  const uint32_t other = mask & ~(PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY |
                                  PGM_CHAIN_ELEMENT::OP_READ_BACK | PGM_CHAIN_ELEMENT::OP_IPS_FILE);
  if (other != 0) add(("0x" + [&] {
                         char b[16];
                         std::snprintf(b, sizeof b, "%X", other);
                         return std::string(b);
                       }()).c_str());
  return text.empty() ? "none" : text;
}

std::string path_text(const FIO_PATH& path) {
  return path.empty() ? "-" : gen_escape_text(path.get_full_path());
}

int run_chain(const CLI::App& app, const std::string& input, const std::string& output, bool jtag_info) {
  if (input.empty()) return confconv_usage_error(app, "missing input: FILE.cdf|.jcf|.dcf");
  if (jtag_info) {
    char* text = PGMIO_CDF::get_cdf_jtag_info_str(input.c_str());
    if (text == nullptr) return 1;
    std::printf("%s\n", gen_escape_text(text).c_str());
    PGMIO_CDF::free_cdf_jtag_info_str(&text);
    if (output.empty()) return 0;
  }
  PGM_PROGRAMMING_MODE type = PGM_PROGRAMMING_MODE_JTAG;
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  if (!PGMIO_CDF::read(FIO_PATH(input), type, chain)) return 1;
  // The chain file and the designs it names are read: the output may be none
  // of them.
  if (std::string reason; !output.empty() && !fio_check_output(FIO_PATH(output), reason)) {
    pgmio_report_write_error(FIO_PATH(output), reason);
    pgmio_free_chain(chain);
    return 1;
  }
  int status = 0;
  if (!jtag_info) {
    const char* word = pgmio_chain_type_word(type);
    std::printf("Chain type: %s\n", word ? word : "?");
    std::printf("%-4s %-24s %-28s %s\n", "POS", "DEVICE", "OPERATIONS", "FILE / PIN-STATE FILE");
    for (size_t i = 0; i < chain.size(); ++i) {
      const PGM_CHAIN_ELEMENT& e = *chain[i];
      const std::string device = e.get_device() ? e.get_device()->get_name() : e.get_user_display_name();
      std::printf("%-4zu %-24s %-28s %s\n", i + 1, gen_escape_text(device).c_str(),
                  operations_text(e.get_operation_mask()).c_str(), path_text(e.get_path()).c_str());
      if (!e.get_ips_path().empty()) std::printf("%59s %s\n", "pin states:", path_text(e.get_ips_path()).c_str());
    }
  }
  if (!output.empty() && !PGMIO_CDF::write(FIO_PATH(output), type, chain)) status = 1;
  pgmio_free_chain(chain);
  return status;
}

struct CHAIN_HOLDER {
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  ~CHAIN_HOLDER() { pgmio_free_chain(chain); }
};

int run_create(const CLI::App& app, const std::vector<std::string>& inputs, const std::string& output) {
  const char* const command = "confconv chain";
  if (inputs.empty()) return confconv_usage_error(app, "missing input: FILE|bypass:DEVICE ... after --create");
  if (output.empty()) return confconv_usage_error(app, "missing output: -o OUT.cdf");
  if (FIO_PATH(output).get_dot_extension_lower() != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_CDF)) {
    return confconv_usage_error(app, "'" + gen_escape_text(output) + "': a chain description file ends in .cdf");
  }
  for (const std::string& in : inputs) {
    if (in.rfind("bypass:", 0) != 0) fio_note_input(FIO_PATH(in));
  }
  if (std::string reason; !fio_check_output(FIO_PATH(output), reason)) {
    pgmio_report_write_error(FIO_PATH(output), reason);
    return 1;
  }
  CHAIN_HOLDER holder;
  const uint32_t ops = PGM_CHAIN_ELEMENT::OP_CONFIGURE | PGM_CHAIN_ELEMENT::OP_VERIFY;
  for (const std::string& in : inputs) {
    // The file is named by its full path: the chain file may lie elsewhere.
    const std::string position = in.rfind("bypass:", 0) == 0 ? in : FIO_PATH(in).get_full_path();
    std::unique_ptr<PGM_CHAIN_ELEMENT> element = jtag_chain_position(command, position, ops);
    if (element == nullptr) return 1;
    element->set_position(static_cast<int32_t>(holder.chain.size()));
    holder.chain.push_back(element.release());
  }
  if (!PGMIO_CDF::write(FIO_PATH(output), PGM_PROGRAMMING_MODE_JTAG, holder.chain)) return 1;
  confconv_info("Wrote %s: a JTAG chain of %zu device(s)", FIO_PATH(output).get_full_path().c_str(),
                holder.chain.size());
  return 0;
}

CONFCONV_ACTION declare_chain(CLI::App& app) {
  struct ARGS {
    std::vector<std::string> inputs;
    std::string output, created;
    bool jtag_info = false, create = false;
  };
  auto a = std::make_shared<ARGS>();
  app.add_option("FILE", a->inputs,
                 "the chain file to read (.cdf, .jcf or .dcf); with --create the chain's positions, first nearest "
                 "TDI: programming files, or bypass:DEVICE for a device left in BYPASS");
  app.add_option("--write", a->output, "also write what was read as a chain description file")
      ->type_name("OUT.cdf");
  app.add_flag("--jtag-info", a->jtag_info, "print the chain's identity string instead of the listing");
  app.add_flag("--create", a->create,
               "write a JTAG chain description file (-o OUT.cdf) of the positions given, in their order; each file is "
               "programmed and verified");
  app.add_option("-o,--output", a->created, "the chain description file --create writes")->type_name("OUT.cdf");
  return [&app, a] {
    if (a->create) {
      if (!a->output.empty() || a->jtag_info) {
        return confconv_usage_error(app, "--create writes a new chain; --write and --jtag-info read one");
      }
      return run_create(app, a->inputs, a->created);
    }
    if (!a->created.empty()) return confconv_usage_error(app, "-o names the chain file of --create; use --write OUT.cdf");
    if (a->inputs.size() > 1) {
      return confconv_usage_error(app, "one chain file at a time (--create makes one from several files)");
    }
    return run_chain(app, a->inputs.empty() ? std::string() : a->inputs.front(), a->output, a->jtag_info);
  };
}

const CONFCONV_COMMAND_REGISTRAR chain_cmd(
    {"chain", "FILE.cdf|.jcf|.dcf [--write OUT.cdf] [--jtag-info] | --create FILE|bypass:DEVICE ... -o OUT.cdf",
     "list a chain file; write it as a chain description file, or one of programming files", declare_chain});

}  // namespace
