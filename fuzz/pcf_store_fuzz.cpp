// Feeds arbitrary bytes to the programming-control store reader: a store that
// is accepted must hold records whose counters agree with their lists.
#include <cstddef>
#include <cstdint>

#include "confkit/devices/pgmio_pcf_catalog.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE quiet;
  PGMIO_PCF_ENTRY entry;
  if (pgmio_pcf_store_read_image(data, size, entry) && entry.has_file_info()) {
    for (const auto& record : *entry.get_pcf_file_info()) {
      std::string error;
      if (!pgmio_pcf_check_counts(record, error)) __builtin_trap();
      (void)record.get_device_bit_count();
      (void)record.get_data_position(1, 1);
    }
  }
  return 0;
}
