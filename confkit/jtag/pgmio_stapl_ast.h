// The syntax tree of a STAPL (JESD71) program: what the parser
// (pgmio_stapl_parse.h) reads from text, what the byte-code compiler writes
// into a code section, and what the byte-code decoder gives back. Plain
// structs with value semantics; two trees compare equal with ==.
//
// Names are kept as written (keywords are read case-insensitively); every
// statement carries the line of the text it starts on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// ---------------------------------------------------------------- expressions

enum class PGMIO_STAPL_EXPR_KIND : uint8_t {
  NONE = 0,      // no expression (an optional operand left out)
  NUMBER = 1,    // a decimal integer: number
  LITERAL = 2,   // a Boolean array literal $hex or #binary: radix, bits, data
  VARIABLE = 3,  // a scalar or a whole array: name
  INDEX = 4,     // name[args[0]]
  SLICE = 5,     // name[args[0] .. args[1]] (the first index may be the smaller)
  UNARY = 6,     // op args[0]
  BINARY = 7,    // args[0] op args[1]
  FUNCTION = 8,  // op(args[0])
  STRING = 9,    // a quoted text (PRINT items, EXPORT): name holds the text
};

// Operators and functions; the numbers are those of the byte code.
enum class PGMIO_STAPL_OP : uint8_t {
  NONE = 0,
  // unary
  NEGATE = 1,   // -
  NOT = 2,      // !  (logical)
  INVERT = 3,   // ~  (bitwise)
  // binary, loosest binding last
  MUL = 10, DIV = 11, MOD = 12,
  ADD = 13, SUB = 14,
  SHL = 15, SHR = 16,
  LT = 17, LE = 18, GT = 19, GE = 20,
  EQ = 21, NE = 22,
  AND = 23,     // &
  XOR = 24,     // ^
  OR = 25,      // |
  LAND = 26,    // &&
  LOR = 27,     // ||
  // functions
  ABS = 40, BOOL = 41, INT = 42, CHR = 43 /* CHR$ */, LOG2 = 44, SQRT = 45, CEIL = 46, FLOOR = 47,
};

struct PGMIO_STAPL_EXPR {
  PGMIO_STAPL_EXPR_KIND kind = PGMIO_STAPL_EXPR_KIND::NONE;
  PGMIO_STAPL_OP op = PGMIO_STAPL_OP::NONE;
  int32_t number = 0;              // NUMBER (a literal above 2147483647 wraps to 32 bits)
  std::string name;                // VARIABLE, INDEX, SLICE: the variable; STRING: the text
  char radix = 0;                  // LITERAL: '$' or '#'
  uint32_t bits = 0;               // LITERAL: 4 per hex digit, 1 per binary digit
  std::vector<uint8_t> data;       // LITERAL: bit i is bit i % 8 of byte i / 8; bit 0 the rightmost digit's lowest
  std::vector<PGMIO_STAPL_EXPR> args;

  bool operator==(const PGMIO_STAPL_EXPR&) const = default;
};

// ---------------------------------------------------------------- statements

// The JTAG TAP states; the numbers are those of the byte code.
enum class PGMIO_STAPL_STATE : uint8_t {
  RESET = 0, IDLE = 1,
  DRSELECT = 2, DRCAPTURE = 3, DRSHIFT = 4, DREXIT1 = 5, DRPAUSE = 6, DREXIT2 = 7, DRUPDATE = 8,
  IRSELECT = 9, IRCAPTURE = 10, IRSHIFT = 11, IREXIT1 = 12, IRPAUSE = 13, IREXIT2 = 14, IRUPDATE = 15,
  NONE = 255,
};

// Statement kinds, with what each keeps (fields not named stay empty).
enum class PGMIO_STAPL_STMT_KIND : uint8_t {
  EMPTY = 0,      // a label before ENDPROC (or a second label): label only
  ASSIGN = 1,     // [LET] args[0] = args[1]; args[0] is VARIABLE, INDEX or SLICE
  DECLARE = 2,    // BOOLEAN/INTEGER: decl
  CALL = 3,       // name
  GOTO = 4,       // name (a label of the same procedure)
  EXIT = 5,       // args[0]
  IF = 6,         // IF args[0] THEN body[0]
  FOR = 7,        // FOR name = args[0] TO args[1] [STEP args[2]]
  NEXT = 8,       // NEXT name
  IRSCAN = 9,     // args: length, data, capture, compare, mask, result (NONE when left out)
  DRSCAN = 10,    //   the same
  IRSTOP = 11,    // states[0]
  DRSTOP = 12,    // states[0]
  PREIR = 13,     // args: length, data (NONE when left out)
  POSTIR = 14,
  PREDR = 15,
  POSTDR = 16,
  STATE = 17,     // states: the path, in order
  WAIT = 18,      // args: cycles, microseconds (NONE when left out); states: wait state, end state (NONE when left out)
  TRST = 19,      // args: cycles, microseconds (NONE when left out)
  FREQUENCY = 20, // args[0] (NONE: the default frequency)
  PRINT = 21,     // args: the items, concatenated (STRING items and expressions)
  EXPORT = 22,    // name: the key; args: the values
  PUSH = 23,      // args[0]
  POP = 24,       // args[0]: VARIABLE or INDEX
};

// How a declaration's initial value is written.
enum class PGMIO_STAPL_INIT : uint8_t {
  NONE = 0,     // no initial value
  EXPR = 1,     // a scalar: decl.values[0]
  LIST = 2,     // an array: decl.values, element 0 first
  HEX = 3,      // a Boolean array: $digits, the bits in decl.data
  BINARY = 4,   // a Boolean array: #digits, the bits in decl.data
  PACKED = 5,   // a Boolean array: @ compressed-array characters, decompressed into decl.data
};

enum PGMIO_STAPL_TYPE : uint8_t { PGMIO_STAPL_BOOLEAN = 0, PGMIO_STAPL_INTEGER = 1 };

struct PGMIO_STAPL_DECL {
  uint8_t type = PGMIO_STAPL_BOOLEAN;  // PGMIO_STAPL_TYPE
  bool array = false;
  uint32_t count = 1;                  // elements (1 for a scalar)
  PGMIO_STAPL_INIT init = PGMIO_STAPL_INIT::NONE;
  std::vector<PGMIO_STAPL_EXPR> values;  // EXPR, LIST
  // HEX, BINARY, PACKED: (count + 7) / 8 bytes, element i is bit i % 8 of
  // byte i / 8, unused high bits 0.
  std::vector<uint8_t> data;

  bool operator==(const PGMIO_STAPL_DECL&) const = default;
};

struct PGMIO_STAPL_STATEMENT {
  PGMIO_STAPL_STMT_KIND kind = PGMIO_STAPL_STMT_KIND::EMPTY;
  uint32_t line = 0;
  std::string label;                          // "LABEL:" before the statement, or empty
  std::string name;
  std::vector<PGMIO_STAPL_EXPR> args;
  std::vector<PGMIO_STAPL_STATE> states;
  PGMIO_STAPL_DECL decl;                      // DECLARE (name: the variable)
  std::vector<PGMIO_STAPL_STATEMENT> body;    // IF: the one statement after THEN

  bool operator==(const PGMIO_STAPL_STATEMENT&) const = default;
};

// ---------------------------------------------------------------- program

struct PGMIO_STAPL_NOTE {
  std::string key;
  std::string value;
  uint32_t line = 0;
  bool operator==(const PGMIO_STAPL_NOTE&) const = default;
};

enum class PGMIO_STAPL_USAGE : uint8_t { REQUIRED = 0, OPTIONAL = 1, RECOMMENDED = 2 };

struct PGMIO_STAPL_ACTION_STEP {
  std::string procedure;
  PGMIO_STAPL_USAGE usage = PGMIO_STAPL_USAGE::REQUIRED;
  bool operator==(const PGMIO_STAPL_ACTION_STEP&) const = default;
};

struct PGMIO_STAPL_ACTION_DEF {
  std::string name;
  std::string description;  // empty when the action has none
  std::vector<PGMIO_STAPL_ACTION_STEP> steps;
  uint32_t line = 0;
  bool operator==(const PGMIO_STAPL_ACTION_DEF&) const = default;
};

// A PROCEDURE (statements) or a DATA block (declarations only).
struct PGMIO_STAPL_BLOCK {
  bool data = false;
  std::string name;
  std::vector<std::string> uses;  // PROCEDURE ... USES a, b: the procedures and DATA blocks
  std::vector<PGMIO_STAPL_STATEMENT> statements;
  uint32_t line = 0;
  bool operator==(const PGMIO_STAPL_BLOCK&) const = default;
};

struct PGMIO_STAPL_PROGRAM {
  std::vector<PGMIO_STAPL_NOTE> notes;
  std::vector<PGMIO_STAPL_ACTION_DEF> actions;
  std::vector<PGMIO_STAPL_BLOCK> blocks;  // in the order of the text
  bool has_crc = false;       // a CRC statement ends the text
  uint16_t stored_crc = 0;    // its value
  uint16_t computed_crc = 0;  // the CRC of the text before it (carriage returns not counted)
  uint32_t crc_line = 0;
  bool operator==(const PGMIO_STAPL_PROGRAM&) const = default;
};

CONFKIT_API_END
