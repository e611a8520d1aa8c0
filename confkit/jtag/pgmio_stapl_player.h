// The STAPL player: runs an ACTION of a STAPL program (its syntax tree, from
// text or decoded from byte code) on a JTAG chain through the engine of
// pgmio_jtag_port.h.
//
// What a program can do is bounded, since users run files they were sent:
// the statements executed, the depth of calls, the memory of its variables
// and of PRINT texts all have limits; a program reaches no file or process,
// only the chain and the PRINT and EXPORT callbacks. Every fault while it
// runs (an undefined name, an index outside its array, a division by zero, a
// type that does not fit, a limit reached, a cable that fails) stops the run
// with "line N: what".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jtag_port.h"
#include "confkit/jtag/pgmio_stapl_ast.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

struct PGMIO_STAPL_LIMITS {
  // Statements executed in one run (a loop that never ends stops here).
  uint64_t max_steps = 1000000000ull;
  // Procedures active at once.
  uint32_t max_call_depth = 256;
  // Bits held by all variables together (integers count 32 each).
  uint64_t max_variable_bits = 1ull << 33;
  // Characters of one PRINT line.
  size_t max_print_chars = 65536;
  // Values on the PUSH/POP stack.
  size_t max_stack = 1024;
  // TCK cycles of one run (scans, waits and state moves together).
  uint64_t max_cycles = 1ull << 42;
  // Microseconds of WAIT and TRST times of one run together (an hour).
  uint64_t max_wait_usec = 3600ull * 1000000ull;
};

// One instruction or data scan as it went over the wire: hexadecimal, most
// significant digit first, over the whole scan (padding included). The
// expected value and its mask are empty when the scan compares nothing
// (padding is never compared); captured is empty unless TDO was read.
struct PGMIO_STAPL_SCAN_TRACE {
  uint32_t line = 0;
  bool ir = false;
  size_t length = 0;
  std::string tdi;
  std::string expected;
  std::string mask;
  std::string captured;
};

struct PGMIO_STAPL_RUN {
  bool completed = false;  // false: a fault stopped the run (error says which)
  int exit_code = 0;       // the program's EXIT code (0 when it ends without one)
  std::string error;       // "line N: what"
  uint64_t steps = 0;      // statements executed
};

class PGMIO_STAPL_PLAYER {
 public:
  // The program must outlive the player.
  PGMIO_STAPL_PLAYER(const PGMIO_STAPL_PROGRAM& program, PGMIO_JTAG_ENGINE& engine);
  ~PGMIO_STAPL_PLAYER();

  void set_limits(const PGMIO_STAPL_LIMITS& limits) { m_limits = limits; }
  // Where PRINT lines and EXPORT values go (key, then the values in decimal
  // or hexadecimal joined by ", ").
  void on_print(std::function<void(const std::string&)> print) { m_print = std::move(print); }
  void on_export(std::function<void(const std::string&, const std::string&)> e) { m_export = std::move(e); }
  // Every scan, once done.
  void on_scan(std::function<void(const PGMIO_STAPL_SCAN_TRACE&)> trace) { m_trace = std::move(trace); }

  // Values given by the user for the run (NAME=VALUE): an OPTIONAL or
  // RECOMMENDED procedure of the action is run for a non-zero value and
  // skipped for 0 (OPTIONAL ones are skipped, RECOMMENDED ones run, when not
  // given); any other name sets a scalar of a DATA block once the blocks are
  // initialised. The value is a decimal number (a sign allowed) or 0x and
  // hexadecimal digits.
  void define(const std::string& name, const std::string& value) { m_defines[name] = value; }

  // The action names, in the order of the program.
  std::vector<std::string> action_names() const;

  // Runs the action. The result says whether it ran to its end (or to an
  // EXIT) and with which code; a program whose CRC statement does not match
  // its text, an unknown action or a define that names nothing is refused
  // before anything is shifted.
  PGMIO_STAPL_RUN run(const std::string& action);

 private:
  struct IMPL;
  const PGMIO_STAPL_PROGRAM& m_program;
  PGMIO_JTAG_ENGINE& m_engine;
  PGMIO_STAPL_LIMITS m_limits;
  std::function<void(const std::string&)> m_print;
  std::function<void(const std::string&, const std::string&)> m_export;
  std::function<void(const PGMIO_STAPL_SCAN_TRACE&)> m_trace;
  std::map<std::string, std::string> m_defines;
};

// Reads a STAPL program from a file: text (JESD71) or byte code, plain or
// zlib-compressed (told apart by their first bytes, not by the name). A
// byte-code file's stored CRC is checked here; a text's CRC statement is
// kept in the program, which the player checks. False with error naming the
// cause ("line N: what" for a text).
bool pgmio_stapl_load_program(const std::string& path, PGMIO_STAPL_PROGRAM& program, std::string& error);

// The text of one scan of a trace: "line N: IRSCAN|DRSCAN LENGTH TDI (hex)"
// then " TDO (hex) MASK (hex)" when it compares and " CAPTURED (hex)" when
// TDO was read.
std::string pgmio_stapl_trace_line(const PGMIO_STAPL_SCAN_TRACE& scan);

CONFKIT_API_END
