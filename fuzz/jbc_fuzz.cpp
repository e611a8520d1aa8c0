// Feeds arbitrary bytes as STAPL byte code to the low-level readers (notes,
// actions, every data variable the checks look up) and, with its stored CRC
// made to match so that mutations get past it, to the loader's checks and
// the device-name precheck.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/objfiles/pgmio_crc.h"
#include "confkit/platform/notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;
  capture.user_present = false;
  std::string key, value;
  for (int32_t index = 0; index < 64;) {
    if (PGMIO_JBI_JTAG::jbi_get_note(data, size, &index, key, value, 64) != JBI_SUCCESS) break;
  }
  for (int32_t index = 0; index < 64;) {
    if (PGMIO_JBI_JTAG::jbi_get_action(data, size, &index, value, 64) != JBI_SUCCESS) break;
  }
  for (const PGMIO_JBI_KIND& kind : pgmio_jbi_kinds()) {
    uint32_t type = 0, count = 0;
    std::vector<uint8_t> out;
    (void)PGMIO_JBI_JTAG::jbi_get_data(data, size, kind.array, type, count, out);
  }
  if (size >= 4) {
    std::vector<uint8_t> out(4096);
    size_t n = 0;
    (void)PGMIO_JBI_JTAG::jbi_uncompress(data, size, out.data(), out.size(), data[0] & 1u, n);
  }

  std::vector<uint8_t> bytes(data, data + size);
  PGMIO_JBI_HEADER header;
  if (PGMIO_JBI_JTAG::jbi_read_header(bytes.data(), bytes.size(), header) == JBI_SUCCESS) {
    const uint16_t crc =
        static_cast<uint16_t>(~pgmio_crc16_update(0xFFFF, bytes.data(), header.crc_offset));
    bytes[header.crc_offset] = static_cast<uint8_t>(crc >> 8);
    bytes[header.crc_offset + 1] = static_cast<uint8_t>(crc);
  }
  PGMIO_JBI_DATA jbi;
  if (jbi.load_buffer(std::move(bytes), "fuzz.jbc", nullptr)) {
    std::string name;
    (void)jbi.precheck_jam_file(name);
    (void)jbi.get_device_list();
  }
  return 0;
}
