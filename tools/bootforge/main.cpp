// bootforge: the flash and passive programming files and the simulator
// initialisation files of a processor design, from its System Build
// Descriptor, Intel HEX files with the processor's memory contents, and a
// slave binary image (boot from flash) or a partial SRAM Object File (boot
// from serial).
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_assembler_scribe.h"
#include "confkit/objfiles/pgmio_device_file_reader.h"
#include "confkit/objfiles/pgmio_hex_image.h"
#include "confkit/platform/bootpack.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {

bool g_quiet = false;

// Information lines: standard output unless the run is quiet.
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_error(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

// Warnings, and the two "Cannot generate" errors, go to standard output.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

// The cause a library layer gave for a failure, on standard error.
void print_cause(const std::string& cause) {
  if (!cause.empty()) print_error("Error: %s\n", gen_escape_text(cause).c_str());
}

std::string full_path(const std::string& path) { return FIO_PATH(path).get_full_path(); }

bool any_programming_output(const BOOTFORGE_CMDLINE& cmd) {
  return !cmd.sof_output.empty() || !cmd.pof_output.empty() || !cmd.rbf_output.empty() ||
         !cmd.ttf_output.empty() || !cmd.hex_output.empty();
}

// The options against the boot mode; may drop the partial SRAM Object File.
bool check_boot_mode(bool boot_from_flash, BOOTFORGE_CMDLINE& cmd) {
  bool ok = true;
  if (boot_from_flash) {
    log_info("Info: Boot mode is: boot-from-flash.\n");
    for (const std::string* output : {&cmd.sof_output, &cmd.pof_output, &cmd.rbf_output, &cmd.ttf_output,
                                      &cmd.hex_output}) {
      if (output->empty()) continue;
      print_out("Error: SBD file specifies boot-from-flash mode. Cannot generate '%s'\n",
                full_path(*output).c_str());
      ok = false;
    }
    if (cmd.boot_data.empty() && cmd.sim_base.empty()) {
      print_error(
          "Error: SBD file specifies boot-from-flash mode, but no boot data file or model initialization files "
          "are specified.\n");
      ok = false;
    }
    if (ok && !cmd.psof.empty()) {
      print_out("Warning: SBD file specifies boot-from-flash mode. Input '%s' is ignored.\n",
                full_path(cmd.psof).c_str());
    }
    if (ok && !cmd.cfg_device.empty()) {
      print_out("Warning: SBD file specifies boot-from-flash mode. Input '%s' is ignored.\n", cmd.cfg_device.c_str());
    }
    return ok;
  }

  log_info("Info: Boot mode is: boot-from-serial.\n");
  if (!cmd.boot_data.empty()) {
    print_out("Error: SBD file specifies boot-from-serial mode. Cannot generate '%s'\n",
              full_path(cmd.boot_data).c_str());
    ok = false;
  }
  const bool programming = any_programming_output(cmd);
  if (!programming && cmd.sim_base.empty()) {
    print_error(
        "Error: SBD file specifies boot-from-serial mode, but no output programming file or model initialization "
        "files are specified.\n");
    return false;
  }
  if (!cmd.hex_output.empty() && !cmd.hex_address_given) {
    print_error("Error: No start address associated with Hex-output is specified.\n");
    ok = false;
  }
  if (programming) {
    if (cmd.psof.empty() || !FIO_FILE_SYSTEM::exists(FIO_PATH(cmd.psof))) {
      print_error(
          "Error: SBD file specifies boot-from-serial mode, but no PSOF file is specified, or the specifed PSOF "
          "file doesn't exist.\n");
      ok = false;
    }
  } else if (!cmd.psof.empty()) {
    print_out("Warning: PSOF file is not needed for generating model initialization files. Input '%s' is ignored.\n",
              full_path(cmd.psof).c_str());
    cmd.psof.clear();
  }
  if (ok && !cmd.sbi.empty()) {
    print_out("Warning: SBD file specifies boot-from-serial mode. Input '%s' is ignored.\n", full_path(cmd.sbi).c_str());
  }
  if (ok && cmd.hex_address_given && cmd.hex_output.empty()) {
    print_out("Warning: Specify hex-out start address, but no hex-out file. Hex-out start address is ignored.\n");
  }
  return ok;
}

// Loads the HEX inputs in order; a failed load stops the loading.
bool load_hex_inputs(const BOOTFORGE_CMDLINE& cmd, MIMG_CONFIG& config) {
  if (cmd.hex_inputs.empty()) {
    log_info("Info: No input Hex file is provided.\n");
    return true;
  }
  for (const std::string& hex : cmd.hex_inputs) {
    const std::string full = full_path(hex);
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(hex))) {
      print_out("Warning Hex file '%s' does not exist. No data is loaded from this file.\n", full.c_str());
      continue;
    }
    log_info("Info: Reading '%s'\n", full.c_str());
    fio_note_input(FIO_PATH(full));
    if (config.load_hex(full.c_str()) == 0) {
      print_cause(config.last_error());
      return false;
    }
  }
  return true;
}

bool write_boot_data(const BOOTFORGE_CMDLINE& cmd, MIMG_CONFIG& config) {
  const std::string boot = full_path(cmd.boot_data);
  log_info("Info: Writing boot data to: %s\n", boot.c_str());
  const int compress = cmd.no_compression ? 0 : 1;
  int written = 0;
  if (!cmd.sbi.empty() && FIO_FILE_SYSTEM::exists(FIO_PATH(cmd.sbi))) {
    const std::string sbi = full_path(cmd.sbi);
    // The image must be the one of the descriptor's device: its IDCODE is
    // checked against the slave binary image's.
    const PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(config.get_device_name());
    if (device == nullptr || device->jtag_info() == nullptr || device->jtag_info()->n_idcodes() == 0) {
      print_error("Error: The device '%s' that the SBD file names is not a known device.\n",
                  config.get_device_name().c_str());
      return false;
    }
    log_info("Info: Object (boot data) file contains PLD data from '%s'\n", sbi.c_str());
    fio_note_input(FIO_PATH(sbi));
    written = config.write_boot_data(boot.c_str(), sbi.c_str(), device->jtag_info()->idcode(0).idcode, compress);
  } else {
    if (cmd.sbi.empty()) {
      log_info("Info: No SBI file is provided. The object (boot data) file contains no PLD data\n");
    } else {
      print_out("Warning: '%s' does not exist. The object (boot data) file contains no PLD data\n",
                full_path(cmd.sbi).c_str());
    }
    written = config.write_boot_data(boot.c_str(), nullptr, 0, compress);
  }
  if (written == 0) print_cause(config.last_error());
  return written != 0;
}

// Writes each requested programming file from the partial SRAM Object File's
// design. False when one of them was not written.
bool write_programming_files(const BOOTFORGE_CMDLINE& cmd, PGMIO_BITFIELD* bitfield, MIMG_CONFIG& config,
                             const std::string& device_name) {
  PGMIO_FILE_OPTIONS options;
  std::vector<std::string> report;
  bool ok = true;
  const auto write = [&](const std::string& output) {
    const std::string full = full_path(output);
    const size_t lines_before = report.size();
    const bool written =
        PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH(full), bitfield, &config, device_name, &options, &report);
    // The file counts as written when the scribe listed it.
    bool listed = false;
    for (size_t i = lines_before; i < report.size(); ++i) {
      const size_t sep = report[i].rfind(" ; ");
      if (sep != std::string::npos && report[i].compare(sep + 3, std::string::npos, full) == 0) listed = true;
    }
    if (!written || !listed) {
      print_error("Error: '%s' was not generated.\n", full.c_str());
      ok = false;
    }
  };
  if (!cmd.sof_output.empty()) {
    log_info("Info: Writing '%s'\n", full_path(cmd.sof_output).c_str());
    options.set_create_sof_file(true);
    write(cmd.sof_output);
    options.set_create_sof_file(false);
  }
  if (!cmd.pof_output.empty()) {
    const std::string cfg_device = gen_upper(cmd.cfg_device.empty() ? config.get_default_config_device() : cmd.cfg_device);
    options.set_configuration_eprom(cfg_device);
    log_info("Info: Writing '%s'\n", full_path(cmd.pof_output).c_str());
    options.set_create_pof_file(true);
    options.set_eprom_jtag_code(0xFFFFFFFFu);
    options.set_increment_jtag_eprom(true);
    options.set_prog_res(true);
    options.set_low_voltage(false);
    options.set_use_internal_clock(true);
    options.set_use_external_clock(false);
    options.set_cclkdiv(1);
    options.set_cclkdiv15(false);
    options.set_cclkdiv25(false);
    options.set_clock_divisor(1.0);
    options.set_clock_frequency(12.0);
    write(cmd.pof_output);
    options.set_create_pof_file(false);
  }
  if (!cmd.rbf_output.empty()) {
    log_info("Info: Writing '%s'\n", full_path(cmd.rbf_output).c_str());
    options.set_create_rbf_file(true);
    write(cmd.rbf_output);
    options.set_create_rbf_file(false);
  }
  if (!cmd.ttf_output.empty()) {
    log_info("Info: Writing '%s'\n", full_path(cmd.ttf_output).c_str());
    options.set_create_ttf_file(true);
    write(cmd.ttf_output);
    options.set_create_ttf_file(false);
  }
  if (!cmd.hex_output.empty()) {
    log_info("Info: Writing '%s'; Start address = 0x%X\n", full_path(cmd.hex_output).c_str(), cmd.hex_address);
    options.set_create_hex_file(true);
    options.set_hex_address_count_up(true);
    options.set_hex_start_address(cmd.hex_address);
    write(cmd.hex_output);
  }
  return ok;
}

// The die each descriptor device type stands for.
bool die_matches(int device_type, int die) {
  switch (device_type) {
    case 0: return die == 59;
    case 1: return die == 58;
    case 2: return die == 57;
    default: return false;
  }
}

bool boot_from_serial(const BOOTFORGE_CMDLINE& cmd, MIMG_CONFIG& config) {
  if (cmd.psof.empty()) return true;
  const std::string psof = full_path(cmd.psof);
  int32_t status = 0;
  std::unique_ptr<PGMIO_BITFIELD> bitfield;
  PGM_DEVICE* device = nullptr;
  std::string device_name;
  fio_note_input(FIO_PATH(psof));
  if (!PGMIO_DEVICE_FILE_READER::read_file(psof, status, bitfield, device, "", &device_name, nullptr) ||
      bitfield == nullptr || device == nullptr) {
    print_error("Error: Invalid/unsupported PSOF file. No programming file is generated.\n");
    return false;
  }
  if (!die_matches(config.get_device_type(), static_cast<int>(device->get_die_type()))) {
    print_error(
        "Error: SBD file specifies the device type '%s', but the PSOF was generated for device '%s'. No "
        "programming file is generated.\n",
        config.get_device_name().c_str(), device_name.c_str());
    return false;
  }
  log_info("Info: PSOF says the device name is: %s\n", device_name.c_str());
  return write_programming_files(cmd, bitfield.get(), config, device_name);
}

// The five simulator files of the base name, in the order of the call.
std::vector<std::string> sim_paths(const BOOTFORGE_CMDLINE& cmd) {
  std::vector<std::string> paths;
  if (FIO_PATH(cmd.sim_base).get_base_name().empty()) return paths;
  for (const char* ext : {"regs", "sram0", "sram1", "dpram0", "dpram1"}) {
    FIO_PATH path(cmd.sim_base);
    paths.push_back(path.set_extension(ext).str());
  }
  return paths;
}

// No output of the run may be one of its inputs: checked for all of them
// before the first is written, so such a run writes nothing.
bool outputs_are_not_inputs(const BOOTFORGE_CMDLINE& cmd) {
  std::vector<std::string> outputs = sim_paths(cmd);
  for (const std::string* output : {&cmd.boot_data, &cmd.sof_output, &cmd.pof_output, &cmd.rbf_output,
                                    &cmd.ttf_output, &cmd.hex_output}) {
    if (!output->empty()) outputs.push_back(*output);
  }
  bool ok = true;
  for (const std::string& output : outputs) {
    std::string reason;
    if (!fio_check_output(FIO_PATH(output), reason)) {
      print_error("Error: cannot write '%s': %s\n", full_path(output).c_str(), reason.c_str());
      ok = false;
    }
  }
  return ok;
}

bool write_sim_files(const BOOTFORGE_CMDLINE& cmd, MIMG_CONFIG& config) {
  const FIO_PATH base(cmd.sim_base);
  const std::vector<std::string> paths = sim_paths(cmd);
  log_info("Info: Writing simulation initialization files. Base name: %s\n", base.get_base_name().c_str());
  if (config.write_sim_init_files(paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str(),
                                  paths[4].c_str()) == 0) {
    print_cause(config.last_error());
    return false;
  }
  return true;
}

bool run(BOOTFORGE_CMDLINE& cmd) {
  if (cmd.device_name.empty()) cmd.device_name = FIO_PATH(cmd.descriptor).get_base_name();
  const std::string descriptor = full_path(cmd.descriptor);
  fio_note_input(FIO_PATH(descriptor));
  MIMG_CONFIG_INFO info;
  if (info.create(0, descriptor.c_str(), cmd.device_name.c_str()) == 0) {
    print_cause(info.last_error());
    print_error(
        "Error: Failed to create memory image from SBD file. There may be invalid settings in SBD file.\n");
    return false;
  }
  MIMG_CONFIG* config = info.get_config();
  if (config == nullptr) return false;
  config->set_hex_source(pgmio_hex_image_source());

  const bool boot_from_flash = config->get_boot_from_flash() != 0;
  if (!check_boot_mode(boot_from_flash, cmd)) return false;
  for (const std::string* input : {&cmd.psof, &cmd.sbi}) {
    if (!input->empty()) fio_note_input(FIO_PATH(*input));
  }
  if (!load_hex_inputs(cmd, *config) || !outputs_are_not_inputs(cmd)) return false;

  bool ok = true;
  if (boot_from_flash) {
    if (!cmd.boot_data.empty()) ok = write_boot_data(cmd, *config);
  } else {
    ok = boot_from_serial(cmd, *config);
  }
  if (!FIO_PATH(cmd.sim_base).get_base_name().empty() && !write_sim_files(cmd, *config)) ok = false;
  return ok;
}

int entry(int argc, char** argv) {
  const std::string program = bootforge_program_name(argc, argv);
  BOOTFORGE_CMDLINE cmd;
  const bool parsed = bootforge_parse(argc, argv, cmd);
  g_quiet = cmd.quiet;
  if (g_quiet) msg_set_info_console(MSG_INFO_CONSOLE::NONE);
  if (!parsed) {
    bootforge_print_usage(program, stderr);
    log_info("Info: Operation failed\n");
    return 1;
  }
  if (cmd.help) {
    bootforge_print_version(program, stdout);
    bootforge_print_usage(program, stdout);
    return 0;
  }
  if (cmd.version) {
    bootforge_print_version(program, stdout);
    return 0;
  }
  if (cmd.descriptor.empty() || !FIO_FILE_SYSTEM::exists(FIO_PATH(cmd.descriptor))) {
    print_error("Error: No SBD file is specified, or the specified SBD file does not exsit.\n");
    bootforge_print_usage(program, stderr);
    std::fflush(stderr);
    log_info("Info: Operation failed\n");
    return 1;
  }

  // No output of the run replaces a file it reads.
  FIO_INPUT_GUARD inputs;
  const bool ok = run(cmd);
  log_info(ok ? "Info: All done!\n" : "Info: Operation failed\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit or into a closed pipe fails with an
  // error the writers report, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  msg_set_stack_size(0);
  return msg_exe_main(argc, argv, entry);
}
