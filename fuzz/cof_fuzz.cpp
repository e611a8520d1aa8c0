// Feeds arbitrary bytes as a conversion setup file (XML or the older
// line-oriented format) to a fresh conversion set, then writes the setup it
// read back to text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "confkit/conversion/pgmio_cof.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/platform/notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MSG_CAPTURE capture;
  PGMIO_FILE_OPTIONS options;
  PGMIO_CCF conversion(FIO_PATH(""), "", &options, 1, 1);
  (void)pgmio_read_cof_text(bytes, "fuzz.cof", conversion);
  (void)conversion.precheck_list();
  (void)pgmio_cof_text(conversion);
  return 0;
}
