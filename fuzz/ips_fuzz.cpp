// Feeds arbitrary bytes as an I/O pin state file to the chain element of a
// catalogue device, then writes the register back out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

namespace {

const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string templ = gen_get_temp_path() + "/ips_fuzz_XXXXXX";
    return std::string(mkdtemp(templ.data()) ? templ : gen_get_temp_path());
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + "/pins.ips";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  MSG_CAPTURE capture;
  PGM_DEVICE* device = PGM_DEVICE_INDEX::lookup_device("QD7128BT100");
  if (device == nullptr) return 0;
  PGM_CHAIN_ELEMENT element(device);
  if (element.read_ips_file(path)) (void)element.write_ips_file(scratch_dir() + "/out.ips");
  return 0;
}
