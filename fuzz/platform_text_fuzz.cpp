// Feeds arbitrary text to the parsers of the platform layer that take user text:
// message marker expansion, frequency values and integer settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/clockfmt.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/utilkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<MSG_ARG> args{MSG_ARG("a"), MSG_ARG(int32_t{-1}), MSG_ARG(uint32_t{0xFFFF})};
  (void)msg_expand_markers(text, args);
  (void)clk_parse_mhz(text);
  long long value = 0;
  (void)gen_parse_integer(text, value);
  (void)gen_local_atof(text);
  return 0;
}
