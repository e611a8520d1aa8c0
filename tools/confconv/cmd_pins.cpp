// "confconv pins FILE.sof -o OUT.ips" writes the I/O pin state file of the
// design's device from its boundary-scan register, with the design's clamp
// settings where it has them; "confconv pins --show FILE.ips --device NAME"
// reads a pin state file into the register of the device and lists the cells.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_ips.h"
#include "confkit/platform/utilkit.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "confconv pins: expects FILE.sof -o OUT.ips, or --show FILE.ips --device NAME\n");
  return 2;
}

int write_pins(const std::string& input, const std::string& output) {
  PGM_CHAIN_ELEMENT element(nullptr);
  if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, false, input.c_str(), true, PGMIO_PASSIVE_SERIAL)) {
    return 1;
  }
  if (std::string reason; !fio_check_output(FIO_PATH(output), reason)) {
    pgmio_report_write_error(FIO_PATH(output), reason);
    return 1;
  }
  PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
  if (bsr == nullptr) return 1;
  pgmio_name_bsr_cells(*bsr, element.get_device()->get_pkg_type());
  if (element.get_bitfield() != nullptr) pgmio_apply_clamps(*bsr, element.get_bitfield()->get_clamp_vector());
  return element.write_ips_file(FIO_PATH(output)) ? 0 : 1;
}

int show_pins(const std::string& input, const std::string& device_name) {
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device(device_name);
  if (device == nullptr) {
    std::fprintf(stderr, "confconv pins: unknown device %s\n", gen_escape_text(device_name).c_str());
    return 1;
  }
  PGM_CHAIN_ELEMENT element(device);
  if (!element.read_ips_file(FIO_PATH(input))) return 1;
  const PGM_JTAG_BSR& bsr = *element.get_jtag_bsr();
  std::printf("Device: %s\nDefault setting: %c\n", device->get_name().c_str(), bsr.get_default_bsr_setting());
  std::printf("%-6s %-8s %-24s %-5s %s\n", "CELL", "PIN", "USER NAME", "VALUE", "LOCKED");
  for (uint32_t i = 0; i < bsr.n_bsr_cells(); ++i) {
    const char* pin = bsr.get_pin_name(i);
    if (pin == nullptr || std::string(pin) == PGMIO_IPS_NC_PIN) continue;
    const char* user = bsr.get_user_name(i);
    std::printf("%-6u %-8s %-24s %-5c %s\n", i, gen_escape_text(pin).c_str(),
                user ? gen_escape_text(user).c_str() : "-", bsr.get_bsr_setting(i),
                bsr.get_is_editable(i) ? "no" : "yes");
  }
  return 0;
}

int run_pins(const std::vector<std::string>& args) {
  std::string input, output, show, device;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--show" || a == "--device") {
      if (i + 1 >= args.size()) return usage();
      std::string& target = a == "-o" ? output : a == "--show" ? show : device;
      if (!target.empty()) return usage();
      target = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (input.empty()) {
      input = a;
    } else {
      return usage();
    }
  }
  if (!show.empty()) {
    if (!input.empty() || !output.empty() || device.empty()) return usage();
    return show_pins(show, device);
  }
  if (input.empty() || output.empty() || !device.empty()) return usage();
  return write_pins(input, output);
}

const CONFCONV_COMMAND_REGISTRAR pins_cmd({"pins", "FILE.sof -o OUT.ips | --show FILE.ips --device NAME",
                                           "write or show an I/O pin state file", run_pins});

}  // namespace
