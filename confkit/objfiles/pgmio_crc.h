// The container checksum (CRC-16 with the reflected polynomial 0x8408, initial
// value 0xFFFF, stored as its one's complement) and the checksummed binary
// streams through which every byte of an object-file container passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Folds one byte into the register, bit by bit (the defining form).
uint16_t pgmio_crc16_fold_bitwise(uint16_t crc, uint8_t byte);
// Folds bytes into the register: the same function as the bitwise fold, by
// the fastest form this processor has (wide or plain carry-less
// multiplication where the processor offers it, the table form otherwise).
uint16_t pgmio_crc16_update(uint16_t crc, const uint8_t* data, size_t size);
// The table form: sixteen bytes at a time through tables derived from the
// bitwise fold. Runs anywhere; the reference for the faster form.
uint16_t pgmio_crc16_update_table(uint16_t crc, const uint8_t* data, size_t size);
// True when the processor has carry-less multiplication (checked once, at
// run time).
bool pgmio_crc16_clmul_supported();
// The carry-less multiplication form: sixty-four bytes at a time carried
// forward by multiplication modulo the generator. Falls back to the table
// form where the processor lacks the instruction.
uint16_t pgmio_crc16_update_clmul(uint16_t crc, const uint8_t* data, size_t size);
// True when the processor multiplies four 128-bit groups at once (VPCLMULQDQ
// with AVX-512; checked once, at run time).
bool pgmio_crc16_wide_clmul_supported();
// The wide form: 256 bytes at a time, four 16-byte groups per instruction.
// Falls back to the carry-less form (and that to the table form) where the
// processor lacks the instructions.
uint16_t pgmio_crc16_update_wide_clmul(uint16_t crc, const uint8_t* data, size_t size);

// The register after folding bytes A then bytes B, from crc_a (the register
// after A) and crc_b (the register after folding B into 0): folding is
// linear, so B's part and the carried-over crc_a are added. Lets two parts of
// one run of bytes be folded at once, each on its own.
uint16_t pgmio_crc16_combine(uint16_t crc_a, uint16_t crc_b, uint64_t b_size);

// Binary input stream with a running checksum (0xFFFF when made). Reads fail
// without reading past the end of the file; failures are sticky.
class PGMIO_CRC_IFILE {
 public:
  explicit PGMIO_CRC_IFILE(const FIO_PATH& path) { m_file.open(path); }
  bool is_open() const { return m_file.is_open(); }
  bool good() const { return m_file.good(); }
  uint64_t remaining() const { return m_file.remaining(); }
  uint16_t crc() const { return m_crc; }

  bool read_u8(uint8_t& value);
  bool read_u16(uint16_t& value);
  bool read_u32(uint32_t& value);
  // Reads n bytes (all folded); the result is the text up to the first NUL.
  bool read_text(size_t n, std::string& text);
  bool read_bytes(uint8_t* buffer, size_t n);
  // Reads and folds n bytes without keeping them.
  bool skip_bytes(uint64_t n);
  // Reads a stored checksum (not folded); true when it equals the one's
  // complement of the running checksum. The stored value is returned.
  bool read_checksum(uint16_t& stored);
  void close() { m_file.close(); }

 private:
  // skip_bytes through one buffer, piece after piece.
  bool skip_in_turn(uint64_t n);

  FIO_BIN_IFILE m_file;
  uint16_t m_crc = 0xFFFF;
};

// Binary output stream with a running checksum (0xFFFF when made).
class PGMIO_CRC_OFILE {
 public:
  PGMIO_CRC_OFILE(const FIO_PATH& path, size_t buffer_size) { m_file.open(path, buffer_size); }
  bool is_open() const { return m_file.is_open(); }
  bool good() const { return m_file.good(); }
  uint16_t crc() const { return m_crc; }

  bool write_u8(uint8_t value);
  bool write_u16(uint16_t value);
  bool write_u32(uint32_t value);
  bool write_bytes(const uint8_t* buffer, size_t n);
  // Writes the one's complement of the running checksum, not folded.
  bool write_checksum();
  bool close() { return m_file.close(); }

 private:
  FIO_BIN_OFILE m_file;
  uint16_t m_crc = 0xFFFF;
};

CONFKIT_API_END
