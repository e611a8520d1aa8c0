// Serial Vector Format text: the statements a converter builds, and the one
// writer that turns them into lines.
//
// A statement is data (SVF_STATEMENT): its kind and arguments, scan values
// as bit sources that refer to the caller's buffers (nothing is copied, so a
// configuration bitstream of many megabits is written straight from where it
// lies), and the comment it carries. PGMIO_SVF_WRITER owns everything about
// the text: CR LF line ends, the hexadecimal digits of values, wrapping before
// a line would reach 256 characters, and the buffered output to a descriptor
// or a string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Statement kinds and their keywords.
enum SVFE_STATEMENT : int {
  SVFE_ENDDR = 0,
  SVFE_ENDIR = 1,
  SVFE_TRST = 2,
  SVFE_HDR = 3,
  SVFE_HIR = 4,
  SVFE_SDR = 5,
  SVFE_SIR = 6,
  SVFE_TDR = 7,
  SVFE_TIR = 8,
  SVFE_RUNTEST = 9,
  SVFE_WAIT = 10,
  SVFE_STATE = 11,
  SVFE_COMMENT = 12,
};
const char* svfe_keyword(SVFE_STATEMENT kind);
bool svfe_is_scan(SVFE_STATEMENT kind);

// A scan value of n bits, bit 0 shifted first, made of pieces appended from
// bit 0 upwards. A piece is a run of a caller's buffer (bit i of a buffer is
// bit i % 8 of byte i / 8; the buffer must outlive the value), a run of equal
// bits, or a small value of up to 64 bits held by the piece itself.
class PGMIO_SCAN_BITS {
 public:
  PGMIO_SCAN_BITS() = default;
  // Bits first .. first + count - 1 of data.
  void append_bits(const uint8_t* data, uint64_t first, uint64_t count);
  void append_fill(bool value, uint64_t count);
  // The low count bits of value (count at most 64).
  void append_value(uint64_t value, uint32_t count);
  // Bits kept by the value itself (copied).
  void append_copy(const std::vector<bool>& bits);
  uint64_t n_bits() const { return m_n_bits; }
  bool empty() const { return m_n_bits == 0; }
  bool bit(uint64_t index) const;
  // True when every bit is value.
  bool all(bool value) const;

  struct PIECE {
    uint64_t start = 0;          // first bit of the value the piece holds
    uint64_t count = 0;
    const uint8_t* data = nullptr;  // null: fill or own bits
    uint64_t first = 0;          // first bit within data
    bool fill = false;
    uint64_t value = 0;          // own bits (count <= 64) or the fill bit
    size_t copy_index = SIZE_MAX;  // index into m_copies
  };
  const std::vector<PIECE>& pieces() const { return m_pieces; }
  bool piece_bit(const PIECE& p, uint64_t offset) const;

 private:
  std::vector<PIECE> m_pieces;
  std::vector<std::vector<bool>> m_copies;
  uint64_t m_n_bits = 0;
};

// One statement. Which fields count depends on the kind:
//  ENDDR, ENDIR, TRST: argument
//  HDR .. TIR: n_bits and the values that are not null
//  RUNTEST, WAIT: run_state (may be empty), n_tcks, end_state (may be empty)
//  STATE: states
//  comment line: comment
// A non-empty comment of any other kind is written after its ";" as " !text".
struct SVF_STATEMENT {
  SVFE_STATEMENT kind = SVFE_COMMENT;
  std::string argument;
  uint64_t n_bits = 0;
  const PGMIO_SCAN_BITS* tdi = nullptr;
  const PGMIO_SCAN_BITS* tdo = nullptr;
  const PGMIO_SCAN_BITS* mask = nullptr;
  const PGMIO_SCAN_BITS* smask = nullptr;
  std::string run_state;
  uint32_t n_tcks = 0;
  std::string end_state;
  std::vector<std::string> states;
  std::string comment;
};

// The longest line the writer makes, line end not counted.
constexpr size_t SVF_MAX_LINE_CHARS = 255;

class PGMIO_SVF_WRITER {
 public:
  // Writes into text (for tests and small outputs).
  explicit PGMIO_SVF_WRITER(std::string* text);
  // Writes to an open descriptor through a buffer.
  explicit PGMIO_SVF_WRITER(int fd);
  ~PGMIO_SVF_WRITER();
  PGMIO_SVF_WRITER(const PGMIO_SVF_WRITER&) = delete;
  PGMIO_SVF_WRITER& operator=(const PGMIO_SVF_WRITER&) = delete;

  // Writes one statement; false once the output has failed (sticky).
  bool write(const SVF_STATEMENT& statement);
  // "FREQUENCY %.2E HZ;", the one statement with a number of its own form.
  bool write_frequency(uint32_t hz);
  // Writes what is buffered; false when the output failed.
  bool flush();
  bool good() const { return m_good; }
  const std::string& failure() const { return m_failure; }
  uint64_t bytes_written() const { return m_bytes; }

  // A value's hexadecimal digits, most significant first (ceil(n / 4) digits:
  // the top byte holds only n mod 8 bits when that is not 0 and is then one
  // digit when it holds fewer than 5). For tests and small values.
  static std::string hex_digits(const PGMIO_SCAN_BITS& bits);

 private:
  void put(char c);
  void put(const std::string& text);
  // Puts a token that must stay on one line, wrapping first when it would
  // not fit.
  void token(const std::string& text);
  void line_end();
  void wrap();
  void hex_value(const PGMIO_SCAN_BITS& bits);
  void comment_text(const std::string& text, bool own_line);
  void drain();

  std::string* m_text = nullptr;
  int m_fd = -1;
  std::string m_buffer;
  size_t m_column = 0;
  bool m_good = true;
  std::string m_failure;
  uint64_t m_bytes = 0;
};

CONFKIT_API_END
