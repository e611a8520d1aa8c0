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

// Here the device comes from the command line, and the element is built on it before the pin state
// file is read into its register.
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
    // Cells without a pin are skipped, so the cell numbers listed can have gaps. The null test
    // must come first, since a std::string cannot be made from a null pointer.
    if (pin == nullptr || std::string(pin) == PGMIO_IPS_NC_PIN) continue;
    const char* user = bsr.get_user_name(i);
    std::printf("%-6u %-8s %-24s %-5c %s\n", i, gen_escape_text(pin).c_str(),
                user ? gen_escape_text(user).c_str() : "-", bsr.get_bsr_setting(i),
                bsr.get_is_editable(i) ? "no" : "yes");
  }
  return 0;
}

struct PINS_ARGS {
  std::string input, output, show, device;
};

int run_pins(const CLI::App& app, const PINS_ARGS& a) {
  if (!a.show.empty()) {
    if (!a.input.empty() || !a.output.empty()) return confconv_usage_error(app, "--show takes no design and no -o");
    if (a.device.empty()) return confconv_usage_error(app, "missing device: --device NAME");
    return show_pins(a.show, a.device);
  }
  if (!a.device.empty()) return confconv_usage_error(app, "--device goes with --show");
  if (a.input.empty()) return confconv_usage_error(app, "missing input: FILE.sof (or --show FILE.ips)");
  if (a.output.empty()) return confconv_usage_error(app, "missing output: -o OUT.ips");
  return write_pins(a.input, a.output);
}

CONFCONV_ACTION declare_pins(CLI::App& app) {
  auto a = std::make_shared<PINS_ARGS>();
  app.add_option("FILE.sof", a->input, "the design whose device's pin states are written");
  app.add_option("-o,--output", a->output, "the I/O pin state file to write")->type_name("OUT.ips");
  app.add_option("--show", a->show, "list the cells of this I/O pin state file instead")->type_name("FILE.ips");
  app.add_option("--device", a->device, "the device whose register --show reads the file into")->type_name("NAME");
  return [&app, a] { return run_pins(app, *a); };
}

const CONFCONV_COMMAND_REGISTRAR pins_cmd({"pins", "FILE.sof -o OUT.ips | --show FILE.ips --device NAME",
                                           "write or show an I/O pin state file", declare_pins});

}  // namespace
