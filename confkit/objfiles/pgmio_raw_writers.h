// Configuration data in plain forms: Raw Binary File, Tabular Text File,
// Raw Programming Data File and Intel HEX output (with the flash HEX file, a
// bitstream carrying its length in front), the raw-output stage of a
// conversion, and the exported signal-probe query of SRAM Object Files.
//
// Every file writer traces "Writing %s" with the output's full path, reports
// EPGMIO_FILE_IO_ERROR with that path when the file cannot be written, and
// returns true when the whole file was written. Every output replaces its
// target whole or not at all (the previous file stays on any failure); Intel
// HEX output with the append flag replaces the file by its old contents
// followed by the new records. Every writer takes bit count / 8 bytes; a bit count that is not a
// multiple of 8 is an internal error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bit_vector.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_FILE_OPTIONS;

// Buffered byte output into an open file descriptor, or into memory. A write
// failure is sticky: later writes do nothing and good() stays false.
class PGMIO_RAW_OSTREAM {
 public:
  static constexpr size_t kBufferBytes = 32768;

  // Into the descriptor, which the stream does not close.
  explicit PGMIO_RAW_OSTREAM(int fd);
  // Into memory; text() holds what was flushed.
  PGMIO_RAW_OSTREAM();
  PGMIO_RAW_OSTREAM(const PGMIO_RAW_OSTREAM&) = delete;
  PGMIO_RAW_OSTREAM& operator=(const PGMIO_RAW_OSTREAM&) = delete;

  bool write(const void* data, size_t n);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  bool flush();
  bool good() const { return m_ok; }
  // Why the stream failed.
  const std::string& reason() const { return m_reason; }
  const std::string& text() const { return m_memory; }

 private:
  bool drain(const char* data, size_t n);

  int m_fd;
  std::vector<char> m_buffer;
  size_t m_used = 0;
  bool m_ok = true;
  std::string m_reason;
  std::string m_memory;
};

// Raw Binary File: the bitstream's bytes; the path's extension becomes "rbf".
bool write_rbf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& bitstream);
// Tabular Text File: every byte as a decimal number in a field of 3, a comma
// after every number but the last, 16 numbers a line, CR LF line ends; the
// path's extension becomes "ttf".
bool write_ttf_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& bitstream);
// Raw Programming Data File: the bytes unchanged; the path's extension becomes
// the raw programming data type's.
bool write_raw_programming_data_file(const FIO_PATH& path, const uint8_t* data, uint32_t bit_count);

// Intel HEX output of bytes (the path as given; "hexout" as its extension when
// it has none and is no name fio_names_special_file knows: /dev/stdout, a
// device, a FIFO). Addresses start at the options' hex start address and count up
// when hex_address_count_up or create_hexpof_file is set, else down (byte i at
// start - i). append adds to the end of an existing file; end_of_file writes
// the end-of-file record. Unless plain_data is set the bytes are a Linden
// configuration-device image, of which bit 5 of byte 65537 is written cleared
// (data itself is never changed). With no bytes no address record is written.
bool write_hexout_file(const FIO_PATH& path, const uint8_t* data, uint32_t bit_count,
                       const PGMIO_FILE_OPTIONS& options, bool append, bool end_of_file,
                       bool plain_data);
// Intel HEX output of a bitstream: a new file; addresses count up only when
// hex_address_count_up is set; the address record of the start address is
// written even for an empty bitstream, the end-of-file record always.
bool write_hexout_file(const FIO_PATH& path, const PGMIO_BIT_VECTOR& bitstream,
                       const PGMIO_FILE_OPTIONS& options);

// Record writers. A record is ':', the length, the 16-bit address, the type,
// the data and the checksum (two's complement of the low byte of the sum of
// every byte before it), in upper-case hexadecimal, and CR LF.
void write_hex_record(PGMIO_RAW_OSTREAM& stream, uint8_t length, uint16_t address, uint8_t type,
                      const uint8_t* data);
// Data record of length bytes (below 256) from source + offset for address.
// Counting up, byte offset lies at address and the record's address field is
// the address's low 16 bits; counting down, byte offset lies at address, the
// next byte one lower, and the record lists them from the lowest address up.
void write_hex_data_record(PGMIO_RAW_OSTREAM& stream, uint32_t length, uint32_t address,
                           const uint8_t* source, uint32_t offset, bool count_up);
void write_hex_data_record(PGMIO_RAW_OSTREAM& stream, uint32_t length, uint32_t address,
                           const PGMIO_BIT_VECTOR& source, uint32_t offset, bool count_up);
// Extended linear address record of the address's upper 16 bits.
void write_hex_ela_record(PGMIO_RAW_OSTREAM& stream, uint32_t address);
void write_hex_eof_record(PGMIO_RAW_OSTREAM& stream);

// The raw-output stage of a conversion. bitstream is page 0, data line 0 of
// the conversion: its vectors in reverse sending order. When the options ask
// for a Tabular Text File, a Raw Binary File, a flash HEX file or Intel HEX
// output, the vectors are joined in sending order (with the 32-bit length word
// in front for a flash HEX file) and the files are written in that order, each
// adding "<kind> ; <full path of the file written>" to report when given. A
// flash HEX file combined with another of them is an internal error; all are
// still written. False when any of them failed.
bool write_raw_output_files(const PGMIO_BIT_VECTOR_LIST& bitstream, const PGMIO_FILE_OPTIONS& options,
                            const FIO_PATH& path, std::vector<std::string>* report);

// Signal-probe data of an SRAM Object File. A path whose extension is not the
// SRAM Object File's gives false and leaves both outputs alone. Otherwise the
// file is read; on success sld_data_size receives the data's size and, when
// that is not 0, sld_data_ptr the data as text (at most that many characters,
// ending at the first zero byte). Returns the read's result.
extern "C" bool pgmio_export_sld_data(const char* path, uint32_t* sld_data_size,
                                      std::string* sld_data_ptr);

CONFKIT_API_END
