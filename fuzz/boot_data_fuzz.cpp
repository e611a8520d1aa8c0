// Feeds arbitrary bytes to the boot-data object reader (from memory, through
// libelf). An accepted object must list without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "confkit/platform/bootpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MIMG_BOOT_DATA_SRC image(nullptr);
  if (!image.read_elf_memory(data, size)) {
    if (!image.image().empty() || image.last_error().empty()) std::abort();
    return 0;
  }
  (void)image.dump_text();
  return 0;
}
