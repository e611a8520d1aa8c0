// Feeds arbitrary bytes as the option areas of an old and a new enhanced
// configuration device image (the first half and the second half) to the
// checks of an update difference file, remote and local. The checks read the
// page-select field, the page table and the pages of both images; nothing is
// written.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/objfiles/pgmio_pof_diff.h"
#include "confkit/platform/notices.h"
#include "linden_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;
  PGM_DEVICE* device = nullptr;
  uint32_t option_address = 0;
  if (!fuzz_linden_device(device, option_address)) return 0;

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
