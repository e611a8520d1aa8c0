// The STAPL (JESD71) parser: text to the syntax tree of pgmio_stapl_ast.h.
//
// The text is NOTE, ACTION, PROCEDURE ... ENDPROC and DATA ... ENDDATA
// blocks and an optional closing CRC statement; comments run from "'" to
// the end of the line. Keywords are read case-insensitively, names are kept
// as written and compared case-insensitively. Every refusal is one message
// "line N: what". The parser holds no state between calls; its recursion is
// bounded by PGMIO_STAPL_MAX_DEPTH and what it allocates is bounded by the
// size of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/jtag/pgmio_stapl_ast.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Deepest nesting of expressions (parentheses, operators, indexes) and of
// IF statements the parser and the byte-code decoder accept.
constexpr uint32_t PGMIO_STAPL_MAX_DEPTH = 200;

// Parses text into program. False with error "line N: what" when the text
// is not a STAPL program: a lexical fault, a malformed statement, a
// statement outside a block or after the CRC statement, a block without its
// end, a name defined twice, an ACTION, USES or CALL naming no block, a GOTO
// to no label of its procedure, an initial value that does not fit its
// variable. A CRC statement whose value differs from the text's CRC is
// kept (stored_crc and computed_crc differ); whether that is fatal is the
// caller's choice.
bool pgmio_parse_stapl(std::string_view text, PGMIO_STAPL_PROGRAM& program, std::string& error);

// The name of a TAP state as STAPL writes it ("IDLE", "DRPAUSE"), and the
// state of a name (case-insensitive); NONE for an unknown name.
const char* pgmio_stapl_state_name(PGMIO_STAPL_STATE state);
PGMIO_STAPL_STATE pgmio_stapl_state_by_name(std::string_view name);

// Bit i of a Boolean literal or of a declaration's data (false beyond it).
inline bool pgmio_stapl_bit(const std::vector<uint8_t>& data, uint64_t i) {
  return i / 8 < data.size() && ((data[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) != 0;
}

CONFKIT_API_END
