// What a device can do, derived from the rules the conversion, bitstream and
// JTAG code apply to it: the programming modes of its configuration data,
// on-chip decompression, the AES key sizes it decrypts, the configuration
// devices whose checks accept its designs and those of them that take a
// remote or local update, and its JTAG programming algorithm. For a
// configuration device: the modes it configures its targets in and whether
// it takes updates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jtag_kinds.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGM_DEVICE;

struct PGMIO_DEVICE_CAPABILITIES {
  bool configuration_device = false;  // a configuration device the conversion checks know
  bool has_bitstream = false;         // its designs have a configuration bitstream
  uint32_t modes = 0;                 // bit n: programming mode n (0 ps, 6 fpp, 7 as)
  bool compression = false;           // decompresses its configuration data on chip
  std::vector<uint32_t> aes_key_bits; // key sizes it decrypts, smallest first; none: no encryption
  // The configuration devices that hold its designs (device rules and a
  // common mode), in the device index's order; for a configuration device
  // none. Whether a design fits is a matter of its size.
  std::vector<std::string> configuration_devices;
  // Those of them that take a remote or local update; for a configuration
  // device, itself when it takes updates.
  std::vector<std::string> update_devices;
  PGMIO_JTAG_KIND jtag_kind = PGMIO_JTAG_KIND_NONE;  // its own JTAG algorithm
  bool serial_flash_loader = false;  // programs a serial configuration device through a flash loader

  static PGMIO_DEVICE_CAPABILITIES of(PGM_DEVICE& device);

  // The names of the modes in a mask: "ps", "fpp", "as", else "mode N".
  static std::vector<std::string> mode_names(uint32_t modes);

  // The device's family and package names and its capabilities as the
  // lines "confconv lookup" shows after the IDCODEs ("family:", "package:",
  // ..., "JTAG:"), each ending in a line break; names escaped for a terminal.
  static std::string describe(PGM_DEVICE& device);
  // The name of the device's family, "-" when it has none.
  static std::string family_name(const PGM_DEVICE& device);
  static std::string package_name(const PGM_DEVICE& device);
};

CONFKIT_API_END
