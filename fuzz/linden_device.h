// The enhanced configuration device the update fuzz targets use, with the
// byte address of its option bits; false when the catalogue lacks it.
#pragma once

#include <cstdint>

#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"

inline bool fuzz_linden_device(PGM_DEVICE*& device, uint32_t& option_address) {
  device = PGM_DEVICE_INDEX::lookup_device("CDC");
  if (device == nullptr || device->get_pcf_info() == nullptr) return false;
  const PGMIO_PCF_FILE_INFO* rec = device->get_pcf_info()->get_first(device->get_pcf());
  if (rec == nullptr || rec->get_linden_constants_list().empty()) return false;
  option_address = rec->get_linden_constants(0xFFFF)->m_option_bits_addr;
  return true;
}
