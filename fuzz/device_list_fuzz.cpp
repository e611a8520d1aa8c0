// Feeds arbitrary text to the readers of the product and user device lists
// and to an index filled from it, then looks names and IDCODEs up in it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/devices/pgm_device_list_reader.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  MSG_CAPTURE capture;  // keep internal errors and messages off the console
  (void)pgm_read_user_device_list(text);

  PGMIO_DEVICE_MANAGER index;
  index.read_product_list(text);
  index.read_user_list(text);
  std::vector<uint32_t> idcodes;
  for (const auto& device : index.get_device_list()) {
    const std::string& name = device->get_name();
    (void)index.lookup_device(name);
    std::string out;
    PGM_JTAG_INFO::strip_speed_grade(name, out);
    PGM_JTAG_INFO::pgm_get_jtag_device(name, out);
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    for (int slot = 0; slot < PGM_INSTR_COUNT; ++slot) {
      (void)jtag->instr(static_cast<PGM_INSTR_NAME>(slot)).n_bits();
    }
    idcodes.push_back(jtag->idcode(0).idcode);
    if (idcodes.size() >= 64) break;
  }
  (void)index.lookup_device_names(idcodes);
  return 0;
}
