// Feeds arbitrary bytes to the memory-image packet decoder. A packet that is
// accepted must encode back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "confkit/platform/bootpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MIMG_DMA_SRC image;
  if (!image.unpack_sof_packet(data, size, 0)) {
    if (!image.image().empty()) std::abort();  // a refused packet leaves nothing behind
    return 0;
  }
  const auto packed = image.pack_sof_packet();
  if (!packed || packed->size() != size || std::memcmp(packed->data(), data, size) != 0) std::abort();
  (void)image.dump_text();
  return 0;
}
