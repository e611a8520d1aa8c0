// The catalogue devices the container fuzz targets read their inputs for: for
// each file type the device with the fewest bits, so that small inputs reach
// the end of a read; and the scratch file each input is written to.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace pof_fuzz {

struct TARGETS {
  std::string path;
  PGM_DEVICE* sof = nullptr;
  PGM_DEVICE* pof = nullptr;
  PGM_DEVICE* psof = nullptr;
  PGM_DEVICE* jic = nullptr;
};

// The bit count of the device's file of that type, 0 when it has none.
inline uint32_t bits_of(PGM_DEVICE* device, const char* extension) {
  PGMIO_POFIO pofio(device, extension);
  if (pofio.tag_list().empty()) return 0;
  const auto* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
  if (list == nullptr || list->empty()) return 0;
  return (*list)[pofio.control_data_index() < list->size() ? pofio.control_data_index() : 0]
      .get_device_bit_count();
}

inline void keep_smallest(PGM_DEVICE*& kept, uint32_t& kept_bits, PGM_DEVICE* device, const char* extension) {
  const uint32_t bits = bits_of(device, extension);
  if (bits != 0 && (kept == nullptr || bits < kept_bits)) {
    kept = device;
    kept_bits = bits;
  }
}

inline TARGETS& targets();

inline void remove_file() {
  if (!targets().path.empty()) FIO_FILE_SYSTEM::remove(targets().path);
}

inline TARGETS& targets() {
  static TARGETS t = [] {
    TARGETS made;
    made.path = gen_get_temp_filename(gen_get_temp_path(), "pof_fuzz", ".bin");
    MSG_CAPTURE quiet;  // devices without control data report internal errors
    uint32_t sof_bits = 0, pof_bits = 0, psof_bits = 0, jic_bits = 0;
    for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
      PGM_DEVICE* device = d.get();
      if (device->get_pcf_info() == nullptr) continue;
      keep_smallest(made.sof, sof_bits, device, "sof");
      keep_smallest(made.pof, pof_bits, device, "pof");
      keep_smallest(made.psof, psof_bits, device, "psof");
      keep_smallest(made.jic, jic_bits, device, "jic");
    }
    return made;
  }();
  // Registered after t is made, so the file goes before t does.
  static const bool registered = std::atexit(remove_file) == 0;
  (void)registered;
  return t;
}

// The device and extension of the file type an input's header names (SOF
// for anything else); false when the catalogue has no such device.
inline bool device_for_header(TARGETS& t, const uint8_t* data, size_t size, PGM_DEVICE*& device,
                              std::string& extension) {
  char type[7] = {0};
  if (size > 0) std::memcpy(type, data, size < 6 ? size : 6);
  const std::string header(type);
  device = t.sof;
  extension = "sof";
  if (header == "POF") {
    device = t.pof;
    extension = "pof";
  } else if (header == "PSOF") {
    device = t.psof;
    extension = "psof";
  } else if (header == "JIC") {
    device = t.jic;
    extension = "jic";
  }
  return device != nullptr;
}

// The input with its last two bytes made the checksum of everything before
// them, so that changed files whose checksum packet is last get past the
// checksum to the decoders behind it; empty for inputs under 14 bytes.
inline std::vector<uint8_t> with_repaired_checksum(const uint8_t* data, size_t size) {
  if (size < 14) return {};
  std::vector<uint8_t> repaired(data, data + size);
  const uint16_t crc = static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, repaired.data(), size - 2));
  repaired[size - 2] = static_cast<uint8_t>(crc);
  repaired[size - 1] = static_cast<uint8_t>(crc >> 8);
  return repaired;
}

// Writes one input to the scratch file; false when it cannot be written.
inline bool write_input(const TARGETS& t, const uint8_t* data, size_t size) {
  FIO_BIN_OFILE out(t.path);
  return out.write(data, size) && out.close();
}

}  // namespace pof_fuzz
