// Feeds arbitrary bytes to the memory-image packet decoder, as they are and
// once more with the payload length and CRC-32 made to fit (packet_fit.h), so
// that mutations reach the record decoders. A packet that is accepted must
// encode back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "confkit/platform/bootpack.h"
#include "fuzz/packet_fit.h"

namespace {

void decode(const uint8_t* data, size_t size) {
  MIMG_DMA_SRC image;
  if (!image.unpack_sof_packet(data, size, 0)) {
    if (!image.image().empty()) std::abort();  // a refused packet leaves nothing behind
    return;
  }
  const auto packed = image.pack_sof_packet();
  if (!packed || packed->size() != size || std::memcmp(packed->data(), data, size) != 0) std::abort();
  (void)image.dump_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode(data, size);
  const std::vector<uint8_t> fitted = mimg_fit_packet(data, size);
  if (!fitted.empty()) decode(fitted.data(), fitted.size());
  return 0;
}
