// Feeds arbitrary bytes as STAPL byte code to the decoder of whole
// programs; a program it reads is laid out again and must decode the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_stapl_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PGMIO_STAPL_PROGRAM program;
  std::string error;
  if (!pgmio_jbc_to_stapl(data, size, program, error)) return 0;
  std::vector<uint8_t> code;
  if (!pgmio_stapl_to_jbc(program, false, code, error)) return 0;
  PGMIO_STAPL_PROGRAM back;
  if (!pgmio_jbc_to_stapl(code.data(), code.size(), back, error) || !(back == program)) std::abort();
  return 0;
}
