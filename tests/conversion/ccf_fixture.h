// SRAM Object Files for conversion tests, written with the project's own
// container writer.
#pragma once

#include <memory>
#include <string>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

// Writes an SRAM Object File for the named device into the directory; name
// defaults to the device's name in lower case. Empty on failure.
inline std::string ccf_write_sof(const ScratchDir& dir, const std::string& device, std::string name = "") {
  PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(device);
  if (d == nullptr) return std::string();
  const auto* rec = d->get_pcf_info()->get_first(d->get_pcf());
  uint32_t cff = 0;
  for (uint32_t l : rec->get_f2p_constants().m_crag_cff_bits) cff += l;
  PGMIO_BITFIELD bitfield("test", rec->get_device_bit_count(), false, cff, false);
  bitfield.set_option_reg(1);
  if (name.empty()) name = gen_lower(device) + ".sof";
  const std::string path = dir.file(name);
  PGMIO_POFIO writer(d, "sof");
  if (!writer.write(path, &bitfield, d->get_name(), nullptr, nullptr)) return std::string();
  return path;
}
