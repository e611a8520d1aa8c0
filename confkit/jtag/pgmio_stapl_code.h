// STAPL byte code of a whole program (docs/stapl-bytecode.md): the syntax
// tree of pgmio_stapl_ast.h laid out as a version-1 byte-code file (header,
// string, note, action, procedure and variable tables, initial data, the
// code section with every statement and expression, the CRC), and the
// decoder that reads such a file back into the same tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_stapl_ast.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// The first word of a code section: the version of its encoding.
constexpr uint32_t PGMIO_STAPL_CODE_FORMAT = 1;

// Lays program out as byte code into out. With compress, the initial data
// of an array are stored as a compressed-array stream (window 8191) where
// that is shorter than the plain form. False with error (out empty) when
// the program cannot be laid out: a name that no block has, a text with a
// zero byte, a file above 4 GiB.
bool pgmio_stapl_to_jbc(const PGMIO_STAPL_PROGRAM& program, bool compress, std::vector<uint8_t>& out,
                        std::string& error);

// Reads the program back from byte code. The buffer is untrusted: every
// offset, count, index, kind and depth is checked before it is used, and
// nothing is allocated beyond what the buffer can fill. The stored CRC is
// not checked here (PGMIO_JBI_JTAG::jbi_check_crc does). False with error
// naming the fault.
bool pgmio_jbc_to_stapl(const uint8_t* buffer, size_t length, PGMIO_STAPL_PROGRAM& program, std::string& error);

CONFKIT_API_END
