// Feeds arbitrary bytes as STAPL text to the text reader, lays what it read
// out as byte code and reads that back through the byte-code checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/jtag/pgmio_jbi_data.h"
#include "confkit/jtag/pgmio_stapl_text.h"
#include "confkit/platform/notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSG_CAPTURE capture;
  capture.user_present = false;
  PGMIO_STAPL_TEXT_INFO info;
  std::string error;
  if (!pgmio_read_stapl_text(std::string_view(reinterpret_cast<const char*>(data), size), info, error)) {
    return 0;
  }
  std::vector<uint8_t> code = pgmio_stapl_tables_to_jbc(info);
  if (code.empty()) return 0;
  PGMIO_JBI_DATA jbi;
  if (jbi.inspect_buffer(std::move(code)) != JBI_ILLEGAL_FILE) {
    std::string name;
    (void)jbi.precheck_jam_file(name);
    for (const PGMIO_STAPL_VARIABLE& v : info.variables) {
      uint32_t type = 0, count = 0;
      std::vector<uint8_t> out;
      (void)PGMIO_JBI_JTAG::jbi_get_data(jbi.buffer().data(), jbi.buffer().size(), v.name, type, count, out);
    }
  }
  return 0;
}
