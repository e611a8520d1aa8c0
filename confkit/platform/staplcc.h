// staplcc: the STAPL compiler. Compiles a STAPL (JESD71) text file into a
// STAPL byte-code file (docs/stapl-bytecode.md): the whole program, its
// notes, actions, procedures and data, with the arrays' initial data plain
// or compressed, closed by the CRC of every byte before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Results of jbc2_compile.
enum STAPLCC_RESULT : int {
  STAPLCC_OK = 0,
  STAPLCC_READ_ERROR = 1,    // the text could not be read
  STAPLCC_SYNTAX_ERROR = 2,  // the text is not a STAPL program (or its CRC statement does not match it)
  STAPLCC_LAYOUT_ERROR = 3,  // the program does not fit byte code
  STAPLCC_WRITE_ERROR = 4,   // the byte-code file could not be written
};

// Largest STAPL text the compiler reads.
constexpr uint64_t STAPLCC_MAX_TEXT_BYTES = 1ull << 30;

// Compiles the text at text_path into byte code at output_path, which is
// replaced whole or not at all (a failure leaves a previous file as it was).
// compress non-zero stores an array's initial data compressed where that is
// smaller. reserved_a and reserved_b are reserved (callers pass 0). Returns
// STAPLCC_OK when the byte-code file exists at output_path; otherwise report
// holds the cause, naming the file and, for a fault in the text, its line
// ("PATH: line N: what"). report is emptied on success.
int jbc2_compile(const std::string& text_path, const std::string& output_path, int reserved_a, int compress,
                 int reserved_b, std::string& report);

// The same for a text already in memory; text_name names it in the report.
int staplcc_compile_text(std::string_view text, const std::string& text_name, const std::string& output_path,
                         bool compress, std::string& report);

CONFKIT_API_END
