#include "confkit/conversion/pgmio_device_capabilities.h"

#include <cstdio>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/conversion/pgmio_design_chain.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/utilkit.h"

namespace {

const PGMIO_PCF_FILE_INFO* first_record(PGM_DEVICE& device) {
  PGM_PCF_CONTAINER* info = device.get_pcf_info();
  return info != nullptr ? info->get_first(device.get_pcf()) : nullptr;
}

}  // namespace

PGMIO_DEVICE_CAPABILITIES PGMIO_DEVICE_CAPABILITIES::of(PGM_DEVICE& device) {
  PGMIO_DEVICE_CAPABILITIES c;
  const PGMIO_PCF_FILE_INFO* record = first_record(device);
  const uint32_t uf = static_cast<uint32_t>(device.get_user_family_type());
  c.configuration_device = PGMIO_CCF::is_checked_cfg_device(&device);
  c.jtag_kind = pgmio_jtag_kind_of_device(device);
  if (c.configuration_device) {
    c.modes = PGMIO_CCF::cfg_device_modes(&device);
    if (PGMIO_CCF::cfg_device_takes_update(&device)) c.update_devices.push_back(device.get_name());
    return c;
  }
  c.has_bitstream = PGMIO_F2P::has_bitstream_layout(uf);
  c.modes = record != nullptr ? record->get_prog_mode_mask() & 0xFFu : 0;
  c.compression = record != nullptr && record->compression_supported();
  c.aes_key_bits = PGM_CHAIN_ELEMENT::aes_key_bits(&device);
  c.serial_flash_loader = PGM_CHAIN_ELEMENT::device_supports_sfl(&device);
  if (!c.has_bitstream) return c;
  for (const auto& cfg : PGM_DEVICE_INDEX::get_device_list()) {
    // Only the devices lookups find: the others no command takes.
    if (PGM_DEVICE_INDEX::lookup_device(cfg->get_name()) != cfg.get()) continue;
    if (!PGMIO_CCF::is_checked_cfg_device(cfg.get()) || !PGMIO_CCF::cfg_device_takes(cfg.get(), &device)) continue;
    if ((PGMIO_CCF::cfg_device_modes(cfg.get()) & c.modes) == 0) continue;
    c.configuration_devices.push_back(cfg->get_name());
    if (PGMIO_CCF::cfg_device_takes_update(cfg.get())) c.update_devices.push_back(cfg->get_name());
  }
  return c;
}

std::vector<std::string> PGMIO_DEVICE_CAPABILITIES::mode_names(uint32_t modes) {
  std::vector<std::string> names;
  for (uint32_t m = 0; m < 8; ++m) {
    if ((modes & (1u << m)) == 0) continue;
    names.push_back(m == PGMIO_PASSIVE_SERIAL  ? "ps"
                    : m == PGMIO_FAST_PARALLEL ? "fpp"
                    : m == PGMIO_ACTIVE_SERIAL ? "as"
                                               : "mode " + std::to_string(m));
  }
  return names;
}

std::string PGMIO_DEVICE_CAPABILITIES::family_name(const PGM_DEVICE& d) {
  const char* name = DEV_PART_MANAGER::get_family_name(static_cast<DEV_FAMILY_ENUM>(d.get_family_type()));
  return name != nullptr && *name ? name : "-";
}

std::string PGMIO_DEVICE_CAPABILITIES::package_name(const PGM_DEVICE& d) {
  const char* name = DEV_PART_MANAGER::get_package_name(static_cast<DEV_PKG_ENUM>(d.get_pkg_type()));
  return name != nullptr && *name ? name : "-";
}

namespace {

std::string list_text(const std::vector<std::string>& names, const char* none) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + gen_escape_text(n);
  return text.empty() ? none : text;
}

std::string jtag_text(const PGMIO_DEVICE_CAPABILITIES& c) {
  std::string text;
  if (c.jtag_kind == PGMIO_JTAG_KIND_SFL) {
    text = "programmed through a serial flash loader (confconv convert --flash-loader DEVICE -o FILE.jic; "
           "confconv jtag FILE.jic -o FILE.svf)";
  } else if (c.jtag_kind != PGMIO_JTAG_KIND_NONE) {
    text = std::string("SVF (confconv jtag), the ") + pgmio_jtag_kind_name(c.jtag_kind) + " algorithm";
  } else {
    text = "none: bypassed in a chain (bypass:NAME)";
  }
  if (c.serial_flash_loader) text += "; JTAG Indirect Configuration files (.jic) for a serial configuration device";
  return text;
}

void line(std::string& out, const char* name, const std::string& value) {
  char head[16];
  std::snprintf(head, sizeof head, "%-14s ", name);
  out += head + value + "\n";
}

}  // namespace

std::string PGMIO_DEVICE_CAPABILITIES::describe(PGM_DEVICE& device) {
  const PGMIO_DEVICE_CAPABILITIES c = of(device);
  const std::string keys = c.aes_key_bits.empty() ? "none (its configuration data are not encrypted)"
                                                  : pgmio_aes_key_sizes_text(c.aes_key_bits) + " bits";
  const std::string modes = list_text(mode_names(c.modes), "none");
  std::string out;
  line(out, "family:", gen_escape_text(family_name(device)));
  line(out, "package:", gen_escape_text(package_name(device)));
  if (c.configuration_device) {
    line(out, "kind:", "configuration device");
    line(out, "modes:", modes);
    line(out, "updates:", c.update_devices.empty() ? "no remote or local update" : "takes remote and local updates");
    line(out, "AES keys:", keys);
  } else {
    line(out, "modes:", modes);
    line(out, "bitstream:", c.has_bitstream ? "yes" : "none (no configuration bitstream)");
    line(out, "compression:", c.compression ? "yes (--compress)" : "no");
    line(out, "AES keys:", keys);
    line(out, "config devs:", list_text(c.configuration_devices, "none"));
    line(out, "updates:", c.update_devices.empty()
                              ? "no remote or local update"
                              : "remote and local update (of a design with the update on) through " +
                                    list_text(c.update_devices, ""));
  }
  line(out, "JTAG:", jtag_text(c));
  return out;
}
