#include "confkit/conversion/pgmio_device_capabilities.h"

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"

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
