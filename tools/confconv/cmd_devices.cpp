// "confconv devices" lists the device index; "confconv lookup TEXT" resolves
// an ordering code (any letter case) or an IDCODE ("0x...") to its device.
// Both see the index as the library's lookups do: with the JTAG server's
// user-defined devices merged, and without the devices that lookups hide.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "chain_files.h"
#include "commands.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/utilkit.h"

namespace {

std::string idcode_text(const PGM_JTAG_INFO& jtag) {
  std::string text;
  char buffer[32];
  for (uint32_t i = 0; i < jtag.n_idcodes(); ++i) {
    const PGM_IDCODE pair = jtag.idcode(i);
    std::snprintf(buffer, sizeof buffer, "%s0x%08" PRIX32 "/0x%08" PRIX32, i ? " " : "",
                  pair.idcode, pair.mask);
    text += buffer;
  }
  return text.empty() ? "-" : text;
}

void print_header() {
  std::printf("%-36s %4s %4s %4s %4s %5s %3s  %s\n", "NAME", "DIE", "FAM", "UFAM", "PKG", "PINS",
              "IR", "IDCODE/MASK");
}

// Names come from device list files and the JTAG server's file: shown escaped.
void print_device(const PGM_DEVICE& d) {
  std::printf("%-36s %4d %4d %4d %4d %5" PRIu32 " %3" PRIu32 "  %s\n",
              gen_escape_text(d.get_name()).c_str(),
              d.get_die_type(), d.get_family_type(), d.get_user_family_type(), d.get_pkg_type(),
              d.get_n_pins(), d.ir_length(), idcode_text(*d.jtag_info()).c_str());
}

// The key sizes with which the device's configuration data can be
// encrypted (what convert --aes and --key take for it).
std::string aes_key_text(const PGM_DEVICE& device) {
  const std::vector<uint32_t> sizes = PGM_CHAIN_ELEMENT::aes_key_bits(&device);
  if (sizes.empty()) return "none (its configuration data are not encrypted)";
  return aes_key_sizes_text(sizes) + " bits";
}

// False for a device that lookups hide (the 32-megabit serial configuration
// device unless "pgm_allow_cds32" is on): listing it would offer a name that
// every command then refuses.
bool can_be_looked_up(const PGM_DEVICE& device) {
  return PGM_DEVICE_INDEX::lookup_device(device.get_name()) != nullptr;
}

int run_devices() {
  PGM_DEVICE_INDEX::get_user_device_list();
  print_header();
  for (const auto& device : PGM_DEVICE_INDEX::get_device_list()) {
    if (can_be_looked_up(*device)) print_device(*device);
  }
  return 0;
}

// The first listed device one of whose IDCODEs matches the code.
const PGM_DEVICE* find_by_idcode(uint32_t code) {
  for (const auto& device : PGM_DEVICE_INDEX::get_device_list()) {
    if (device->jtag_info()->compare_idcode(code) && can_be_looked_up(*device)) return device.get();
  }
  return nullptr;
}

int run_lookup(const CLI::App& app, const std::string& text) {
  if (text.empty()) return confconv_usage_error(app, "missing NAME: an ordering code or an IDCODE (0x...)");
  PGM_DEVICE_INDEX::get_user_device_list();
  const PGM_DEVICE* device = nullptr;
  uint32_t code = 0;
  const bool is_idcode = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (is_idcode) {
    long long value = 0;
    if (!gen_parse_integer(text, value) || value < 0 || value > 0xFFFFFFFFLL) {
      return confconv_usage_error(app, "'" + gen_escape_text(text) + "' is not a 32-bit IDCODE");
    }
    code = static_cast<uint32_t>(value);
    device = find_by_idcode(code);
  } else {
    device = PGM_DEVICE_INDEX::lookup_device(text);
  }
  if (device == nullptr) {
    std::fprintf(stderr, "confconv lookup: no device matches '%s'\n", gen_escape_text(text).c_str());
    return 1;
  }
  std::string die_name;
  PGM_JTAG_INFO::pgm_get_jtag_device(device->get_name(), die_name);
  if (is_idcode) {
    std::printf("%-14s 0x%08" PRIX32 "\n", "IDCODE:", code);
  } else {
    std::printf("%-14s %s\n", "ordering code:", gen_escape_text(gen_upper(text)).c_str());
  }
  std::printf("%-14s %s\n", "device:", gen_escape_text(device->get_name()).c_str());
  std::printf("%-14s %s\n", "die name:", gen_escape_text(die_name).c_str());
  std::printf("die %d, family %d, user family %d, package %d, %" PRIu32 " pins, IR length %" PRIu32
              "\n",
              device->get_die_type(), device->get_family_type(), device->get_user_family_type(),
              device->get_pkg_type(), device->get_n_pins(), device->ir_length());
  std::printf("%-14s %s\n", "IDCODEs:", idcode_text(*device->jtag_info()).c_str());
  std::printf("%-14s %s\n", "AES keys:", aes_key_text(*device).c_str());
  return 0;
}

CONFCONV_ACTION declare_lookup(CLI::App& app) {
  auto text = std::make_shared<std::string>();
  app.add_option("NAME", *text, "an ordering code or device name (any letter case), or an IDCODE (0x...)");
  return [&app, text] { return run_lookup(app, *text); };
}

const CONFCONV_COMMAND_REGISTRAR devices_cmd(
    {"devices", "", "list the device index: name, die, families, package, pins, IR, IDCODEs",
     [](CLI::App&) -> CONFCONV_ACTION { return run_devices; }});
const CONFCONV_COMMAND_REGISTRAR lookup_cmd(
    {"lookup", "NAME|0xIDCODE", "show the device of an ordering code (any case) or IDCODE", declare_lookup});

}  // namespace
