// Feeds arbitrary bytes to the chain-file readers: the first byte picks the
// kind (chain description file, JTAG chain file, Dunnart chain file, user
// part list), the rest is the file. What a read defines is taken out of the
// device index and the JTAG server again before the next input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/scanlink.h"
#include "confkit/platform/utilkit.h"

namespace {

const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string templ = gen_get_temp_path() + "/cdf_fuzz_XXXXXX";
    return std::string(mkdtemp(templ.data()) ? templ : gen_get_temp_path());
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kExtensions[] = {".cdf", ".jcf", ".dcf", ".upl"};
  const unsigned kind = data[0] % 4;
  const std::string path = scratch_dir() + "/chain" + kExtensions[kind];
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  MSG_CAPTURE capture;
  if (kind == 3) {
    (void)PGMIO_CDF::read_usr_parts(path);
  } else {
    PGM_PROGRAMMING_MODE type = PGM_PROGRAMMING_MODE_JTAG;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    if (PGMIO_CDF::read(path, type, chain, [](const std::string&, const std::string&, const std::string&) {
          return PGM_UPDATE_DEVICE_REPLACE;
        })) {
      (void)PGMIO_CDF::write(scratch_dir() + "/out.cdf", type, chain);
    }
    pgmio_free_chain(chain);
    char* text = PGMIO_CDF::get_cdf_jtag_info_str(path.c_str());
    PGMIO_CDF::free_cdf_jtag_info_str(&text);
  }
  PGM_DEVICE_INDEX::reset();
  scanlink_reset();
  return 0;
}
