// "confconv assemble DESIGN.sof -o BASE [file types] [--cfg-device NAME|auto]
// [--mode ps|fpp|as|N] [--auto-usercode]": every programming file of one
// compiled design, as the assembler stage of a compiler writes them. Each
// file-type flag asks for one file; the files are named BASE with their
// extensions (the configuration device's scripts BASE_cd). A type the device
// does not allow is a warning and the others are still written.
//
// The files are first written into a private scratch directory and put in
// place (each whole or not at all) only when every one was written and no
// error was reported, so a failed run leaves nothing behind.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "convert_output.h"
#include "convert_request.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_assembler_scribe.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/platform/bootpack_config.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

constexpr const char* kCommand = "confconv assemble";

constexpr const char* kDetails =
    "Each flag asks for one file, named BASE with its extension: --sof the SRAM Object File, --psof the\n"
    "partial SRAM Object File of a processor device, --pld-pof the device's own flash image (BASE.pof),\n"
    "--pof the configuration device's Programmer Object File, --rbf/--ttf/--hexout the raw outputs,\n"
    "--sbi the slave binary image, --jam/--jbc/--isc/--svf the scripts that program the device and\n"
    "--cfg-jam/--cfg-jbc/--cfg-svf/--hexpof those that program the configuration device (BASE_cd).\n"
    "The configuration device is --cfg-device (default auto: the device's default configuration device,\n"
    "with compression). Every file written is listed, then a summary line.\n";

struct ASSEMBLE_ARGS {
  std::string design, output, cfg_device, mode_text;
  bool sof = false, psof = false, pld_pof = false, pof = false, rbf = false, ttf = false, hexout = false,
       sbi = false, jam = false, jbc = false, isc = false, svf = false, cfg_jam = false, cfg_jbc = false,
       cfg_svf = false, hexpof = false, auto_usercode = false;
};

// Something beyond the object files (SRAM Object File, partial SRAM Object
// File, the device's flash image) is asked for.
bool asks_beyond_object_files(const ASSEMBLE_ARGS& a) {
  return a.pof || a.rbf || a.ttf || a.hexout || a.sbi || a.jam || a.jbc || a.isc || a.svf || a.cfg_jam ||
         a.cfg_jbc || a.cfg_svf || a.hexpof;
}

// The report line's kind and path (the path follows the last " ; ").
bool split_line(const std::string& line, std::string& kind, std::string& path) {
  const size_t sep = line.rfind(" ; ");
  if (sep == std::string::npos) return false;
  kind = line.substr(0, sep);
  path = line.substr(sep + 3);
  return true;
}

int run_assemble(const CLI::App& app, const ASSEMBLE_ARGS& a) {
  if (a.design.empty()) return confconv_usage_error(app, "missing input: DESIGN.sof");
  if (a.output.empty()) return confconv_usage_error(app, "missing output: -o BASE");
  if (confconv_is_stdio(a.output) || confconv_is_stdio(a.design)) {
    return confconv_usage_error(app, "assemble writes several files: -o BASE names them, - is not a name");
  }
  PGMIO_FILE_OPTIONS options;
  options.set_create_sof_file(a.sof);
  options.set_create_psof_file(a.psof);
  options.set_create_pld_pof_file(a.pld_pof);
  options.set_create_pof_file(a.pof);
  options.set_create_rbf_file(a.rbf);
  options.set_create_ttf_file(a.ttf);
  options.set_create_hex_file(a.hexout);
  options.set_create_sbi_file(a.sbi);
  options.set_create_jam_file(a.jam);
  options.set_create_jbc_file(a.jbc);
  options.set_create_isc_file(a.isc);
  options.set_create_svf_file(a.svf);
  options.set_create_cfg_jam_file(a.cfg_jam);
  options.set_create_cfg_jbc_file(a.cfg_jbc);
  options.set_create_cfg_svf_file(a.cfg_svf);
  options.set_create_hexpof_file(a.hexpof);
  options.set_use_auto_usercode(a.auto_usercode);
  options.set_hex_address_count_up(true);
  options.set_configuration_eprom(a.cfg_device.empty() ? "auto" : a.cfg_device);
  PGMIO_PASSIVE_PROGRAMMING_MODE mode = PGMIO_PASSIVE_SERIAL;
  if (!a.mode_text.empty()) parse_convert_mode(a.mode_text, mode);
  options.set_mode(mode);
  if (PGMIO_SUPPORTED_FILE::requested_mask(&options) == 0 && !a.psof && !a.sbi) {
    return confconv_usage_error(app, "no file type asked for (see the flags in --help)");
  }

  // The scripts program the files written before them.
  if ((a.jam || a.jbc || a.isc || a.svf) && !a.sof && !a.pld_pof) {
    return confconv_usage_error(app, "--jam, --jbc, --isc and --svf program the SRAM Object File or the flash image: "
                                     "add --sof or --pld-pof");
  }
  if ((a.cfg_jam || a.cfg_jbc || a.cfg_svf || a.hexpof) && !a.pof) {
    return confconv_usage_error(app, "--cfg-jam, --cfg-jbc, --cfg-svf and --hexpof program the configuration "
                                     "device's Programmer Object File: add --pof");
  }
  const FIO_PATH output(a.output);
  fio_note_input(FIO_PATH(a.design));
  const int internal_at_start = MSG_INTERNAL_ERROR::count();
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  std::string device_name;
  std::unique_ptr<MIMG_CONFIG> memory;
  {
    int32_t status = 0;
    PGM_DEVICE* device = nullptr;
    std::unique_ptr<MIMG_BASE> image;
    if (PGMIO_DEVICE_FILE_READER::is_stapl_file(a.design)) {
      std::fprintf(stderr, "%s: %s\n", kCommand, PGMIO_DEVICE_FILE_READER::stapl_is_not_a_design(a.design).c_str());
      return 1;
    }
    if (!PGMIO_DEVICE_FILE_READER::read_file(a.design, status, bitfield, device, "", &device_name, &image) ||
        bitfield == nullptr || device == nullptr) {
      std::fprintf(stderr, "%s: cannot read a design from '%s'\n", kCommand, gen_escape_text(a.design).c_str());
      return 1;
    }
    device_name = device->get_name();
    if (auto* source = dynamic_cast<MIMG_DMA_SRC*>(image.get())) {
      memory = std::make_unique<MIMG_CONFIG>();
      memory->image() = source->image();
      memory->set_processor_type(source->processor_type());
    }
  }

  // Only the flash-programmed devices have an image of their own to write
  // (building one for any other device is not possible).
  if (a.pld_pof) {
    PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name);
    if (device == nullptr ||
        (PGMIO_SUPPORTED_FILE::allowed_mask(device) & (1u << PGMIO_FT_PLD_POF)) == 0) {
      std::fprintf(stderr,
                   "%s: %s has no flash image of its own: --pld-pof is for flash-programmed devices; use --pof for "
                   "its configuration device's file\n",
                   kCommand, device_name.c_str());
      return 1;
    }
  }

  // Devices whose control data (or the settings) turn off everything after
  // the object files get a note when more was asked for.
  bool only_object_files = cfg_is_on("pgmio_suppress_f2p_after_compile", false);
  if (PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name); device != nullptr && device->get_pcf_info()) {
    const PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_first(device->get_pcf());
    if (record != nullptr && !record->get_enable_f2p()) only_object_files = true;
  }

  // The configuration device starts from the values confconv convert gives
  // a fresh conversion, so that both write the same file.
  {
    std::string cfg_name = options.get_configuration_eprom();
    PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name);
    if (gen_iequal(cfg_name, "auto") && device != nullptr && device->get_pcf_info() != nullptr) {
      if (const PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_first(device->get_pcf())) {
        cfg_name.clear();
        record->get_default_cfg_dev(static_cast<uint32_t>(device->get_user_family_type()), options.get_mode(),
                                    cfg_name);
      }
    }
    if (PGM_DEVICE* cfg = PGM_DEVICE_INDEX::lookup_device(cfg_name)) {
      PGMIO_CCF probe(FIO_PATH("defaults.pof"), cfg->get_name(), &options);
      apply_convert_defaults(probe, cfg);
    }
  }

  CONVERT_SCRATCH scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "%s: cannot make a scratch directory in '%s': %s\n", kCommand, gen_get_temp_path().c_str(),
                 scratch.error().c_str());
    return 1;
  }
  const std::string base = output.get_base_name();
  const FIO_PATH staged_base = FIO_PATH::join(scratch.path(), base);
  const std::string target_dir = output.get_directory();
  const auto target_of = [&](const FIO_PATH& staged) {
    return target_dir.empty() ? FIO_PATH(staged.get_file_name()) : FIO_PATH::join(target_dir, staged.get_file_name());
  };

  std::vector<std::string> report;
  bool written = false;
  bool errors = false;
  std::vector<STAGED_FILE> files;
  {
    MSG_CAPTURE capture;
    capture.yn_answer = cfg_is_on("msg_auto_answer_yes") ? MSG_PROMPT::MSG_YES : MSG_PROMPT::MSG_NO;
    // The scripts name the programming files where they are published, not
    // in the scratch directory.
    const std::string published = FIO_PATH(target_dir.empty() ? "." : target_dir).get_full_path();
    written = PGMIO_ASSEMBLER_SCRIBE::write_all_files(staged_base, bitfield.get(), memory.get(), device_name,
                                                      &options, &report, published);
    for (const std::string& name : scratch.names()) {
      const FIO_PATH staged = FIO_PATH::join(scratch.path(), name);
      files.push_back({file_kind_of(staged), staged, target_of(staged)});
    }
    for (const MSG_DELIVERED& m : capture.messages) {
      if (m.kind == MSG_KIND::E || m.kind == MSG_KIND::O) errors = true;
    }
    replay_messages(capture, scratch.path(), files, {});
  }
  if (!written || errors || MSG_INTERNAL_ERROR::count() != internal_at_start) {
    std::fprintf(stderr, "%s: not every file could be written; no file written\n", kCommand);
    return 1;
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: %s allows none of the file types asked for; no file written\n", kCommand,
                 device_name.c_str());
    return 1;
  }
  if (!publish_all_staged(kCommand, files)) return 1;

  // The report as the library built it, naming the files where they are now.
  for (const std::string& line : report) {
    std::string kind, path;
    if (!split_line(line, kind, path)) {
      confconv_info("%s", line.c_str());
      continue;
    }
    confconv_info("%s ; %s", kind.c_str(), target_of(FIO_PATH(path)).get_full_path().c_str());
  }
  confconv_info("Wrote %zu file(s) for %s", files.size(), device_name.c_str());
  if (only_object_files && asks_beyond_object_files(a)) {
    confconv_info("Note: %s: only the object files are written from a compiled design (its programming control "
                  "data or the settings turn the other outputs off)",
                  device_name.c_str());
  }
  return 0;
}

CONFCONV_ACTION declare_assemble(CLI::App& app) {
  auto a = std::make_shared<ASSEMBLE_ARGS>();
  app.add_option("DESIGN", a->design, "the compiled design (an SRAM Object File)")->type_name("DESIGN.sof");
  app.add_option("-o,--output", a->output, "the base name of the files written (directory and name)")
      ->type_name("BASE");
  app.add_flag("--sof", a->sof, "the SRAM Object File");
  app.add_flag("--psof", a->psof, "the partial SRAM Object File (processor devices)");
  app.add_flag("--pld-pof", a->pld_pof, "the device's own flash image (BASE.pof)");
  app.add_flag("--pof", a->pof, "the configuration device's Programmer Object File");
  app.add_option("--cfg-device", a->cfg_device,
                 "the configuration device (default auto: the device's default configuration device)")
      ->type_name("NAME|auto");
  app.add_flag("--rbf", a->rbf, "the Raw Binary File");
  app.add_flag("--ttf", a->ttf, "the Tabular Text File");
  app.add_flag("--hexout", a->hexout, "the Intel HEX output of the bitstream");
  app.add_flag("--sbi", a->sbi, "the slave binary image (processor devices)");
  app.add_flag("--jam", a->jam, "the STAPL file that programs the device");
  app.add_flag("--jbc", a->jbc, "the STAPL byte-code file that programs the device");
  app.add_flag("--isc", a->isc, "the IEEE 1532 data file of the device");
  app.add_flag("--svf", a->svf, "the SVF file that programs the device");
  app.add_flag("--cfg-jam", a->cfg_jam, "the STAPL file that programs the configuration device");
  app.add_flag("--cfg-jbc", a->cfg_jbc, "the STAPL byte-code file that programs the configuration device");
  app.add_flag("--cfg-svf", a->cfg_svf, "the SVF file that programs the configuration device");
  app.add_flag("--hexpof", a->hexpof, "the Intel HEX file of the configuration device's Programmer Object File");
  app.add_flag("--auto-usercode", a->auto_usercode, "the JTAG user code is the design's checksum");
  app.add_option("--mode", a->mode_text, "programming mode: ps (default), fpp, as or a number 0 to 7")
      ->check(CLI::Validator(
          [](std::string& text) {
            PGMIO_PASSIVE_PROGRAMMING_MODE mode = PGMIO_PASSIVE_SERIAL;
            return parse_convert_mode(text, mode)
                       ? std::string()
                       : "'" + gen_escape_text(text) + "' is not a programming mode (ps, fpp, as or 0 to 7)";
          },
          ""))
      ->type_name("ps|fpp|as|N");
  return [&app, a] { return run_assemble(app, *a); };
}

const CONFCONV_COMMAND_REGISTRAR assemble_cmd(
    {"assemble",
     "DESIGN.sof -o BASE [--sof] [--psof] [--pld-pof] [--pof] [--cfg-device NAME|auto] [--rbf] [--ttf] [--hexout]\n"
     "         [--sbi] [--jam] [--jbc] [--isc] [--svf] [--cfg-jam] [--cfg-jbc] [--cfg-svf] [--hexpof]\n"
     "         [--auto-usercode] [--mode ps|fpp|as|N]",
     "write every requested programming file of a compiled design", declare_assemble, kDetails});

}  // namespace
