// "confconv keyfile DESIGN.sof|--device NAME --key KEYFILE -o OUT" writes the
// key programming file of a device that decrypts its configuration data on
// chip: a STAPL byte-code program (zlib-compressed; plain with
// --uncompressed) at OUT that checks the device's IDCODE, programs the
// design-security key held in KEYFILE (32 hexadecimal digits for AES-128,
// 64 for AES-256, key 0 then key 1) and the key-secure fuse, and verifies
// both; beside it OUT.jam, the STAPL text (not with --no-stapl), and OUT.svf,
// the same scans as an SVF program (not with --no-svf). The settings
// kpf_write_stapl_text, kpf_uncompressed_byte_code and kpf_write_svf give the
// defaults. The files are new files of the owner's alone (0600); the key is
// never shown and never written anywhere else.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chain_files.h"
#include "commands.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_key_program_files.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kCommand = "confconv keyfile";

struct KEYFILE_ARGS {
  std::string design, device, key_file, output;
  bool no_stapl = false, no_svf = false, uncompressed = false;
};

int refuse_device(const PGM_DEVICE& device) {
  std::fprintf(stderr,
               "%s: %s takes no design-security key programmed over JTAG; no file written "
               "(confconv lookup DEVICE shows which key sizes a device takes)\n",
               kCommand, device.get_name().c_str());
  return 1;
}

int run_keyfile(const CLI::App& app, const KEYFILE_ARGS& a) {
  if (a.design.empty() == a.device.empty()) {
    return confconv_usage_error(app, "give either a design (DESIGN.sof) or --device NAME");
  }
  if (a.key_file.empty()) return confconv_usage_error(app, "missing key: --key KEYFILE");
  if (a.output.empty()) return confconv_usage_error(app, "missing output: -o OUT");
  if (confconv_is_stdio(a.output) || confconv_writes_stdout(a.output) || confconv_names_special_file(a.output)) {
    return confconv_usage_error(app, "a key programming file is written to a file of its own, never to standard "
                                     "output or a device");
  }
  const int internal_at_start = MSG_INTERNAL_ERROR::count();

  // The element: the design's, or one of the device alone.
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF ccf(FIO_PATH(a.output), "", &options);
  if (!a.design.empty()) {
    if (!ccf.add_sof_file(FIO_PATH(a.design), 0, 0, 0)) {
      std::fprintf(stderr, "%s: cannot read a design from '%s'\n", kCommand, gen_escape_text(a.design).c_str());
      return 1;
    }
  } else {
    PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(a.device);
    if (device == nullptr) {
      std::fprintf(stderr, "%s: unknown device %s\n", kCommand, gen_escape_text(a.device).c_str());
      return 1;
    }
    if (!ccf.add_chain_element(std::make_shared<PGM_CHAIN_ELEMENT>(device), 0, 0, 0)) return 1;
  }
  PGM_CHAIN_ELEMENT& element = *ccf.get_sof_file(0, 0, 0);
  if (!PGMIO_CCF::takes_key_prog_file(element.get_device())) return refuse_device(*element.get_device());

  // The key, from its file straight into key memory.
  KEYMEM_SECTION digits;
  size_t n_digits = 0;
  if (!read_key_file(kCommand, a.key_file, 0, digits, n_digits)) return 1;
  const AES_KEY_MODE key_mode(n_digits);
  if (!set_element_key(kCommand, element, digits, n_digits)) return 1;
  digits.release();
  const CFGCIPHER_TYPE_SUPPORTED mode = ccf.get_aes_support_level();
  if (mode == CFGCIPHER_TYPE_NOT_SUPPORTED) {
    std::fprintf(stderr, "%s: the cipher's key mode (setting cfgcipher_key_variant) supports no key programming "
                 "files; no file written\n", kCommand);
    return 1;
  }
  if (PGMIO_CCF::check_element_key(element, mode) != PGMIO_SRAM_SUCCESS) return 1;

  uint8_t flags = ccf.get_kpf_output_flags();
  if (a.no_stapl) flags &= static_cast<uint8_t>(~0x01);
  if (a.uncompressed) flags |= 0x02;
  if (a.no_svf) flags &= static_cast<uint8_t>(~0x04);
  ccf.set_kpf_output_flags(flags);
  std::vector<PGMIO_KEY_PROGRAM_FILE> files;
  std::vector<std::string> report;
  std::string error;
  // Every file it writes is checked first, so none is written over an input.
  const bool written = pgmio_plan_key_program_files(ccf, a.output, files, error) &&
                       pgmio_key_targets_writable(files, flags, error) &&
                       pgmio_write_key_program_files(ccf, files, report, error);
  for (const std::string& line : report) confconv_info("%s", line.c_str());
  if (!written) {
    std::fprintf(stderr, "%s: %s\n", kCommand, error.c_str());
    return 1;
  }
  return MSG_INTERNAL_ERROR::count() == internal_at_start ? 0 : 1;
}

CONFCONV_ACTION declare_keyfile(CLI::App& app) {
  auto a = std::make_shared<KEYFILE_ARGS>();
  app.add_option("DESIGN.sof", a->design, "a design for the device whose key is programmed");
  app.add_option("--device", a->device, "the device whose key is programmed, without a design")->type_name("NAME");
  app.add_option("--key", a->key_file,
                 "the key: 32 hexadecimal digits (AES-128) or 64 (AES-256, key 0 then key 1), never shown")
      ->type_name("KEYFILE");
  app.add_option("-o,--output", a->output,
                 "the key programming file (STAPL byte code); OUT.jam and OUT.svf are written beside it")
      ->type_name("OUT");
  app.add_flag("--no-stapl", a->no_stapl, "write no STAPL text OUT.jam");
  app.add_flag("--no-svf", a->no_svf, "write no SVF program OUT.svf");
  app.add_flag("--uncompressed", a->uncompressed, "leave the byte code uncompressed (by default it is zlib data)");
  return [&app, a] { return run_keyfile(app, *a); };
}

const CONFCONV_COMMAND_REGISTRAR keyfile_cmd(
    {"keyfile", "DESIGN.sof|--device NAME --key KEYFILE -o OUT [--no-stapl] [--no-svf] [--uncompressed]",
     "write the key programming files that program a design-security key over JTAG", declare_keyfile,
     "The files are new files readable by their owner alone. The settings kpf_write_stapl_text (on), "
     "kpf_uncompressed_byte_code (off) and kpf_write_svf (on) give the defaults of --no-stapl, --uncompressed "
     "and --no-svf.\n"});

}  // namespace
