// Feeds arbitrary bytes to the programming-control store reader, once as they
// are and once with the payload length and the store's CRC-32 made to fit (so
// the mutations reach the segment and record decoders instead of stopping at
// the checksum): a store that is accepted must hold records whose counters
// agree with their lists.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "confkit/devices/pgmio_pcf_catalog.h"
#include "confkit/devices/pgmio_pcf_data_server.h"
#include "confkit/platform/notices.h"
#include "fuzz/store_fit.h"

namespace {

void read_store(const uint8_t* data, size_t size) {
  PGMIO_PCF_ENTRY entry;
  if (pgmio_pcf_store_read_image(data, size, entry) && entry.has_file_info()) {
    for (const auto& record : *entry.get_pcf_file_info()) {
      std::string error;
      if (!pgmio_pcf_check_counts(record, error)) __builtin_trap();
      (void)record.get_device_bit_count();
      (void)record.get_data_position(1, 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE quiet;
  read_store(data, size);
  const std::vector<uint8_t> fitted = pdb_fit_store_image(data, size);
  if (!fitted.empty()) read_store(fitted.data(), fitted.size());
  return 0;
}
