// Build-time helper: writes the serial flash loader design of every catalogue
// device that supports a serial flash loader (families 6, 9 and 32) into the
// device database's programmer folder, as <device name in lower case>.sof.
// A loader design is a valid SRAM Object File of the device's size; its
// configuration bits are all 0, which every frame layout (the re-encoded
// columns included) accepts.
//
//   sfl_designs OUTPUT_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

int entry(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: sfl_designs OUTPUT_DIR\n");
    return 2;
  }
  const std::string out_dir = argv[1];
  int written = 0;
  for (const auto& owned : PGM_DEVICE_INDEX::get_device_list()) {
    PGM_DEVICE* device = owned.get();
    if (!PGM_CHAIN_ELEMENT(device).supports_sfl()) continue;
    const PGMIO_PCF_FILE_INFO* record =
        device->get_pcf_info() ? device->get_pcf_info()->get_first(device->get_pcf()) : nullptr;
    if (record == nullptr) {
      std::fprintf(stderr, "sfl_designs: device %s has no control data\n", device->get_name().c_str());
      return 1;
    }
    PGMIO_POFIO writer(device, "sof");
    uint32_t cff_bits = 0;
    for (uint16_t tag : writer.tag_list()) {
      if (tag != 21) continue;
      for (uint32_t lane : record->get_f2p_constants().m_crag_cff_bits) cff_bits += lane;
    }
    PGMIO_BITFIELD design("confkit", record->get_device_bit_count(), false, cff_bits, false);
    design.set_comment("Serial flash loader for " + device->get_name());
    design.set_option_reg(1);
    const std::string path = out_dir + "/" + gen_lower(device->get_name()) + ".sof";
    if (!writer.write(path, &design, device->get_name(), nullptr, nullptr)) {
      std::fprintf(stderr, "sfl_designs: cannot write %s\n", path.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("sfl_designs: %d loader designs in %s\n", written, out_dir.c_str());
  return written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  msg_set_stack_size(0);
  return msg_exe_main(argc, argv, entry);
}
