// Feeds arbitrary bytes as the option area of an enhanced configuration
// device image (the old file of an appended update) to the update-settings
// reader, remote and local, with a mapping that collects the pages it names;
// and the same bytes as a page table to the data-size reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/notices.h"
#include "linden_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;
  PGM_DEVICE* device = nullptr;
  uint32_t option_address = 0;
  if (!fuzz_linden_device(device, option_address)) return 0;

  // An image cut short after the fuzz bytes, so that fields past the data
  // are part of what is tried.
  const size_t image_bytes = option_address + size;
  PGMIO_BITFIELD image("Programmer", static_cast<uint32_t>(image_bytes * 8), true);
  if (size > 0) std::memcpy(image.get_base_address() + option_address, data, size);
  for (bool remote : {true, false}) {
    image.set_remote_update(remote);
    image.set_local_update(!remote);
    PGMIO_FILE_OPTIONS options;
    PGMIO_FLASH_MAPPING pages;
    uint8_t page_byte = 0;
    (void)PGMIO_CCF::get_ru_info(&image, device, &options, page_byte, remote, &pages);
  }

  if (size >= 3) {
    const uint8_t page_byte = data[0];
    const uint32_t table = uint32_t{data[1]} * 8;
    const uint32_t base = uint32_t{data[2]} * 8;
    PGMIO_FLASH_MAPPING pages;
    (void)PGMIO_CCF::get_size_of_pof_data(data + 3, size - 3, page_byte, table, base, &pages);
  }
  return 0;
}
