// Intel HEX input: user data for the boot and main areas of a configuration
// device. PGMIO_HEX_READER turns one file into contiguous data runs, each with
// the extended address in force for it; HEX_FILE is how a conversion names such
// a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "confkit/platform/pathkit.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// One contiguous data run.
struct PGMIO_HEX_SEGMENT {
  uint32_t start = 0;  // load offset of the first byte (a data record's 16-bit address)
  uint32_t end = 0;    // offset of the last byte
  uint32_t base = 0;   // segment address * 16 or linear address * 65536 in force
  std::vector<uint8_t> data;  // end - start + 1 bytes
};

using PGMIO_HEX_SEGMENT_LIST = std::vector<PGMIO_HEX_SEGMENT>;

// Reads record lines: after every blank, tab, CR and LF is removed, a record
// line starts with ':' followed by the byte count n (2 hex digits), the address
// (4), the type (2) and exactly 2n + 2 digits of data and checksum. Lines that
// do not start with ':' (comments, empty lines) are skipped. Types: 00 data,
// 01 end of file, 02 extended segment address, 04 extended linear address;
// 03 and 05 are skipped; an unknown type is accepted only with n = 0.
//
// Only record lines are held to kMaxLineChars; a longer comment is skipped.
//
// Messages: EPGMIO_FILE_IO_ERROR (file missing or unreadable),
// OPGMIO_HEX_FILE_CHECKSUM_ERROR with the 1-based line number (a checksum that
// does not match), EPGMIO_HEX_RECORD_ERROR with the line and the cause (a
// character that is not a hexadecimal digit, a record shorter than 11
// characters, a length that does not match the byte count, an extended
// address record without two data bytes, an unknown type that holds data, a
// record line longer than kMaxLineChars), EPGMIO_HEX_DATA_RUN_TOO_LONG (a run
// beyond the collection buffer), WPGMIO_HEX_FILE_NO_END_RECORD (the file ends
// without an end-of-file record; the run in progress is kept and the read
// succeeds), WPGMIO_HEX_FILE_NO_DATA (no data record with data at all; the
// read succeeds with no runs).
class PGMIO_HEX_READER {
 public:
  // Bytes one contiguous run may hold: a full 64 KB of offsets plus one record
  // that starts at the segment's last offset.
  static constexpr size_t kCollectionBytes = 0x10100;
  // Characters of a line without its line end.
  static constexpr size_t kMaxLineChars = 1024;

  PGMIO_HEX_READER() : PGMIO_HEX_READER(kCollectionBytes) {}
  // A reader whose runs hold at most collection_bytes bytes.
  explicit PGMIO_HEX_READER(size_t collection_bytes);

  // Reads the file; with reverse_bits every data byte is stored with its bit
  // order reversed (bit 0 <-> bit 7 ...). True on success. The runs of an
  // earlier read are dropped first.
  bool read(const FIO_PATH& path, bool reverse_bits);
  // The same over text in memory; name stands for the file in messages.
  bool read_text(std::string_view text, const std::string& name, bool reverse_bits);

  // The runs, in file order.
  const PGMIO_HEX_SEGMENT_LIST& get_segments() const { return m_segments; }
  PGMIO_HEX_SEGMENT_LIST take_segments() { return std::move(m_segments); }

 private:
  enum class LINE_RESULT { CONTINUE, END_RECORD, FAILED };

  void reset(const std::string& name, bool reverse_bits);
  // complete: the piece ends its line (false only for the first pieces of a
  // line longer than any record).
  LINE_RESULT process_line(std::string_view line, bool complete);
  LINE_RESULT process_record(const char* text, size_t length);
  LINE_RESULT record_error(const std::string& cause);
  static std::string too_long_cause();
  void close_run();
  // After the last line: keeps the run in progress when the end-of-file
  // record was missing.
  bool finish(LINE_RESULT last);

  PGMIO_HEX_SEGMENT_LIST m_segments;
  std::vector<uint8_t> m_collection;  // the run in progress
  size_t m_fill = 0;
  size_t m_capacity;
  uint32_t m_base = 0;
  uint32_t m_start = 0;
  uint32_t m_next_offset = 0;
  bool m_new_run_pending = true;
  bool m_reverse_bits = false;
  int32_t m_line = 0;
  std::string m_name;
  bool m_saw_data = false;  // a data record with at least one byte was read
  // Within a line longer than any record: skipping a comment, or (after
  // nothing but blanks) not yet known whether it is a record.
  enum class LONG_LINE { NONE, SKIPPING, UNDECIDED };
  LONG_LINE m_long_line = LONG_LINE::NONE;
};

// An Intel HEX file of a conversion: its path, whether its addresses are
// absolute (false: relative, placed by the flash mapping), and a number given
// when the entry was added.
class HEX_FILE {
 public:
  HEX_FILE() = default;
  HEX_FILE(const FIO_PATH& path, bool absolute, uint32_t number = 0)
      : m_path(path), m_absolute(absolute), m_number(number) {}

  const FIO_PATH& get_path() const { return m_path; }
  void set_path(const FIO_PATH& path) { m_path = path; }
  bool is_absolute() const { return m_absolute; }
  void set_absolute(bool absolute) { m_absolute = absolute; }
  uint32_t get_number() const { return m_number; }
  void set_number(uint32_t number) { m_number = number; }

  bool operator==(const HEX_FILE& other) const = default;

 private:
  FIO_PATH m_path;
  bool m_absolute = false;
  uint32_t m_number = 0;
};

// The HEX files of one area of a conversion, held by value, in order.
using HEX_FILE_LIST = std::vector<HEX_FILE>;

CONFKIT_API_END
