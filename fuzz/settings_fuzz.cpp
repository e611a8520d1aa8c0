// Feeds arbitrary bytes to the settings reader as the settings file, then asks
// it for keys of every kind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

const std::string& settings_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/confkit-settings-fuzz-" +
                    std::to_string(::getpid()) + ".ini";
    ::setenv("OSTREL_INI", p.c_str(), 1);
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = settings_path();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  MSG_CAPTURE capture;  // the reader's warnings stay in the test
  cfg_reset();
  (void)cfg_is_on("pgmio_regtest");
  (void)cfg_get_int_value("PGMIO_FLASH_SECTOR_SIZE", 0);
  (void)cfg_get_value("user_defined_device_file");
  (void)cfg_get_int_value("bitslice_padding_value");
  std::remove(path.c_str());
  return 0;
}
