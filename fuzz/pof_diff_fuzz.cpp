// Feeds arbitrary bytes as the option areas of an old and a new enhanced
// configuration device image (the first half and the second half) to the
// checks of an update difference file, remote and local. The checks read the
// page-select field, the page table and the pages of both images; nothing is
// written.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_pof_diff.h"
#include "confkit/platform/notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device("CDC");
  if (device == nullptr || device->get_pcf_info() == nullptr) return 0;
  const PGMIO_PCF_FILE_INFO* rec = device->get_pcf_info()->get_first(device->get_pcf());
  if (rec == nullptr || rec->get_linden_constants_list().empty()) return 0;
  const uint32_t option_address = rec->get_linden_constants(0xFFFF)->m_option_bits_addr;

  // Images cut short after their option areas, so that pages the tables
  // name past the data are part of what is tried.
  const size_t half = size / 2;
  PGMIO_BITFIELD old_image("Programmer", static_cast<uint32_t>((option_address + half) * 8), true);
  PGMIO_BITFIELD new_image("Programmer", static_cast<uint32_t>((option_address + size - half) * 8), true);
  if (half > 0) std::memcpy(old_image.get_base_address() + option_address, data, half);
  if (size > half) std::memcpy(new_image.get_base_address() + option_address, data + half, size - half);
  for (bool remote : {true, false}) {
    for (const char* output : {"diff.pof", "diff.hex"}) {
      PGMIO_POF_DIFF diff(&old_image, &new_image, device, FIO_PATH(output), FIO_PATH("new.pof"),
                          FIO_PATH("old.pof"), remote);
      (void)diff.check();
    }
  }
  return 0;
}
