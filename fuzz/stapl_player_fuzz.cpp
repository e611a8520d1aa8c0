// Feeds arbitrary bytes as STAPL text to the parser and runs every action of
// what parses (at most four) on a small loop-back chain, with tight limits on
// statements, TCK cycles, variables and texts: a program must end, fault with
// its line, or reach its limits; never crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/jtag/pgmio_stapl_parse.h"
#include "confkit/jtag/pgmio_stapl_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PGMIO_STAPL_PROGRAM program;
  std::string error;
  if (!pgmio_parse_stapl(std::string_view(reinterpret_cast<const char*>(data), size), program, error)) return 0;
  // A CRC that does not match would stop every run before its first
  // statement; the programs are run whatever their CRC says.
  program.has_crc = false;
  // TDO gives back TDI two cycles late, as through two bypass registers.
  uint8_t line = 0;
  PGMIO_JTAG_CLOCK_CABLE cable(
      [&line](bool, bool tdi) {
        const bool out = (line >> 1) & 1;
        line = static_cast<uint8_t>(((line << 1) | (tdi ? 1 : 0)) & 3);
        return out;
      },
      [&line] { line = 0; });
  PGMIO_JTAG_ENGINE engine(cable);
  PGMIO_STAPL_PLAYER player(program, engine);
  PGMIO_STAPL_LIMITS limits;
  limits.max_steps = 20000;
  limits.max_call_depth = 64;
  limits.max_variable_bits = 1u << 22;
  limits.max_print_chars = 4096;
  limits.max_stack = 64;
  limits.max_cycles = 1u << 20;
  player.set_limits(limits);
  size_t printed = 0;
  player.on_print([&printed](const std::string& text) { printed += text.size(); });
  player.on_export([&printed](const std::string& key, const std::string& values) { printed += key.size() + values.size(); });
  player.on_scan([&printed](const PGMIO_STAPL_SCAN_TRACE& scan) { printed += scan.tdi.size(); });
  player.define("DO_VERIFY", "0");
  size_t runs = 0;
  for (const std::string& action : player.action_names()) {
    if (++runs > 4) break;
    (void)player.run(action);
  }
  return 0;
}
