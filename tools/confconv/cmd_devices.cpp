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
#include "confkit/conversion/pgmio_device_capabilities.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/utilkit.h"

#include <nlohmann/json.hpp>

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

std::string family_name(const PGM_DEVICE& d) { return PGMIO_DEVICE_CAPABILITIES::family_name(d); }
std::string package_name(const PGM_DEVICE& d) { return PGMIO_DEVICE_CAPABILITIES::package_name(d); }

void print_header() {
  std::printf("%-36s %-4s %-12s %4s %4s %4s %4s %5s %3s  %s\n", "NAME", "KIND", "FAMILY", "DIE", "FAM", "UFAM",
              "PKG", "PINS", "IR", "IDCODE/MASK");
}

// Names come from device list files and the JTAG server's file: shown
// escaped. KIND is "cfg" for a configuration device, "-" for the others.
void print_device(const PGM_DEVICE& d) {
  const bool cfg = PGMIO_DEVICE_CAPABILITIES::of(const_cast<PGM_DEVICE&>(d)).configuration_device;
  std::printf("%-36s %-4s %-12s %4d %4d %4d %4d %5" PRIu32 " %3" PRIu32 "  %s\n",
              gen_escape_text(d.get_name()).c_str(), cfg ? "cfg" : "-", gen_escape_text(family_name(d)).c_str(),
              d.get_die_type(), d.get_family_type(), d.get_user_family_type(), d.get_pkg_type(),
              d.get_n_pins(), d.ir_length(), idcode_text(*d.jtag_info()).c_str());
}

nlohmann::json device_json(PGM_DEVICE& d) {
  const PGMIO_DEVICE_CAPABILITIES c = PGMIO_DEVICE_CAPABILITIES::of(d);
  nlohmann::json idcodes = nlohmann::json::array();
  for (uint32_t i = 0; i < d.jtag_info()->n_idcodes(); ++i) {
    const PGM_IDCODE pair = d.jtag_info()->idcode(i);
    idcodes.push_back({{"idcode", pair.idcode}, {"mask", pair.mask}});
  }
  std::string die_name;
  PGM_JTAG_INFO::pgm_get_jtag_device(d.get_name(), die_name);
  const auto text = [](const std::string& t) {
    // Names from device files may hold any bytes; JSON takes UTF-8 only.
    return gen_escape_text(t);
  };
  return {
      {"name", text(d.get_name())},
      {"die_name", text(die_name)},
      {"die", d.get_die_type()},
      {"family", d.get_family_type()},
      {"family_name", family_name(d)},
      {"user_family", d.get_user_family_type()},
      {"package", d.get_pkg_type()},
      {"package_name", package_name(d)},
      {"pins", d.get_n_pins()},
      {"ir_length", d.ir_length()},
      {"idcodes", idcodes},
      {"pcf", text(d.get_pcf())},
      {"microprocessor", d.is_microprocessor()},
      {"provided", d.is_korvex_provided()},
      {"configuration_device", c.configuration_device},
      {"has_bitstream", c.has_bitstream},
      {"modes", PGMIO_DEVICE_CAPABILITIES::mode_names(c.modes)},
      {"compression", c.compression},
      {"aes_key_bits", c.aes_key_bits},
      {"configuration_devices", c.configuration_devices},
      {"update_devices", c.update_devices},
      {"jtag_algorithm", c.jtag_kind == PGMIO_JTAG_KIND_NONE ? "" : pgmio_jtag_kind_name(c.jtag_kind)},
      {"serial_flash_loader", c.serial_flash_loader},
  };
}

// False for a device that lookups hide (the 32-megabit serial configuration
// device unless "pgm_allow_cds32" is on): listing it would offer a name that
// every command then refuses.
bool can_be_looked_up(const PGM_DEVICE& device) {
  return PGM_DEVICE_INDEX::lookup_device(device.get_name()) != nullptr;
}

int run_devices(bool json) {
  PGM_DEVICE_INDEX::get_user_device_list();
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& device : PGM_DEVICE_INDEX::get_device_list()) {
      if (can_be_looked_up(*device)) list.push_back(device_json(*device));
    }
    std::printf("%s\n", list.dump(2).c_str());
    return 0;
  }
  print_header();
  for (const auto& device : PGM_DEVICE_INDEX::get_device_list()) {
    if (can_be_looked_up(*device)) print_device(*device);
  }
  return 0;
}

CONFCONV_ACTION declare_devices(CLI::App& app) {
  auto json = std::make_shared<bool>(false);
  app.add_flag("--json", *json, "every field of every device, with its capabilities, as a JSON array");
  return [json] { return run_devices(*json); };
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
  std::fputs(PGMIO_DEVICE_CAPABILITIES::describe(*const_cast<PGM_DEVICE*>(device)).c_str(), stdout);
  return 0;
}

CONFCONV_ACTION declare_lookup(CLI::App& app) {
  auto text = std::make_shared<std::string>();
  app.add_option("NAME", *text, "an ordering code or device name (any letter case), or an IDCODE (0x...)");
  return [&app, text] { return run_lookup(app, *text); };
}

const CONFCONV_COMMAND_REGISTRAR devices_cmd(
    {"devices", "[--json]",
     "list the device index: name, configuration device or not, family, die, families, package, pins, IR, IDCODEs",
     declare_devices});
const CONFCONV_COMMAND_REGISTRAR lookup_cmd(
    {"lookup", "NAME|0xIDCODE", "show the device of an ordering code (any case) or IDCODE, with what it can do", declare_lookup});

}  // namespace
