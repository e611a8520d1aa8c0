// A reader of STAPL (JESD71) text for what a chain and an inspection need:
// the NOTE statements, the ACTIONs, the procedure and DATA block names, the
// variable declarations with their literal initial values, and the CRC
// statement checked against the text before it. Statements it does not
// need (the bodies of procedures) are skipped whole. The result can be laid
// out as STAPL byte code (tables and initial data, see
// docs/stapl-bytecode.md), so the byte-code checks of PGMIO_JBI_DATA read a
// text file too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

struct PGMIO_STAPL_VARIABLE {
  std::string name;
  uint32_t type = 0;          // 0 BOOLEAN, 1 INTEGER
  bool array = false;
  uint32_t count = 1;         // elements
  bool has_data = false;      // a literal initial value was read
  bool compressed = false;    // data is a compressed-array stream ("@")
  std::vector<uint8_t> data;  // plain form (docs/stapl-bytecode.md) or the stream
};

struct PGMIO_STAPL_ACTION {
  std::string name;
  std::string description;
};

struct PGMIO_STAPL_TEXT_INFO {
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<PGMIO_STAPL_ACTION> actions;
  std::vector<std::string> procedures;  // PROCEDURE and DATA blocks
  std::vector<PGMIO_STAPL_VARIABLE> variables;
  bool has_crc = false;
  uint32_t crc_line = 0;
  uint16_t stored_crc = 0;
  uint16_t computed_crc = 0;  // over the text before the CRC keyword, CRs not counted
};

// Reads the text. False with error set to "line N: what" for a text it
// cannot read (an unterminated string or statement, a malformed NOTE, ACTION,
// declaration or CRC statement, a statement after the CRC).
bool pgmio_read_stapl_text(std::string_view text, PGMIO_STAPL_TEXT_INFO& info, std::string& error);

// The STAPL CRC (CRC-16, reflected polynomial 0x8408, initial 0xFFFF,
// complemented) of text with carriage returns not counted.
uint16_t pgmio_stapl_text_crc(std::string_view text);

// Lays the notes, actions, procedures and variables out as version-1 byte
// code with an empty code section, its CRC over the bytes.
std::vector<uint8_t> pgmio_stapl_tables_to_jbc(const PGMIO_STAPL_TEXT_INFO& info);

CONFKIT_API_END
