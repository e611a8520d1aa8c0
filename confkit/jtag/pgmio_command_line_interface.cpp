#include "confkit/jtag/pgmio_command_line_interface.h"

#include <memory>

#include "confkit/jtag/pgmio_jam.h"
#include "confkit/jtag/pgmio_svf.h"
#include "confkit/platform/notices.h"

uint32_t PGMIO_CMD_LN_INTERFACE::voltage_code(const std::string& voltage) {
  if (voltage == "3.3v") return PGMIO_SVF_3V3;
  if (voltage == "1.8v") return PGMIO_SVF_1V8;
  if (voltage == "5.0v") return PGMIO_SVF_5V0;
  MSG_INTERNAL_ERROR::report("Invalid programming voltage", "PGMIO", __FILE__, __LINE__);
  return PGMIO_SVF_3V3;
}

bool PGMIO_CMD_LN_INTERFACE::create_output_file(const std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& path) {
  auto jam = std::make_unique<PGMIO_JAM>();
  return jam->create_output_file(chain, path);
}

bool PGMIO_CMD_LN_INTERFACE::create_output_file(const std::vector<PGM_CHAIN_ELEMENT*>& chain, std::string frequency,
                                                std::string voltage, const FIO_PATH& path, bool with_comments,
                                                uint32_t flags) {
  const uint32_t code = voltage_code(voltage);
  auto svf = std::make_unique<PGMIO_SVF>(mode_flag(flags), with_comments, 10000, code);
  return svf->create_output_file(chain, frequency, path);
}
