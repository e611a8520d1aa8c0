// Feeds arbitrary text to the System Build Descriptor reader. A refused text
// leaves the descriptor empty and says why; an accepted one is made into a
// configuration (when its memories are small enough to fill quickly) whose
// register file can be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "confkit/platform/bootpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  MIMG_SBD sbd;
  std::string error;
  if (!mimg_parse_sbd(text, sbd, error)) {
    if (error.empty() || !sbd.device.empty() || !sbd.memories.empty()) std::abort();
    return 0;
  }
  if (sbd.device.empty() || sbd.device_type < 0 || sbd.device_type > 2) std::abort();
  uint64_t bytes = 0;
  for (const auto& m : sbd.memories) bytes += m.size;
  if (bytes > kMimgSbdMaxMemoryBytes) std::abort();
  if (bytes > (64u << 10)) return 0;
  MIMG_CONFIG config;
  if (!config.configure(sbd, "fuzz", error)) std::abort();  // a parsed descriptor always fits the image
  if (config.image().total_bytes() != bytes) std::abort();
  (void)config.sim_registers_text();
  return 0;
}
