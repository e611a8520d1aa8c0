// Feeds arbitrary bytes as STAPL text to the compiler's parser; a text it
// takes is laid out as byte code (compressed when the first byte is odd),
// which must decode to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/jtag/pgmio_stapl_code.h"
#include "confkit/jtag/pgmio_stapl_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PGMIO_STAPL_PROGRAM program;
  std::string error;
  if (!pgmio_parse_stapl(std::string_view(reinterpret_cast<const char*>(data), size), program, error)) return 0;
  std::vector<uint8_t> code;
  const bool compress = size > 0 && (data[0] & 1) != 0;
  if (!pgmio_stapl_to_jbc(program, compress, code, error)) return 0;
  PGMIO_STAPL_PROGRAM back;
  if (!pgmio_jbc_to_stapl(code.data(), code.size(), back, error) || !(back == program)) std::abort();
  return 0;
}
