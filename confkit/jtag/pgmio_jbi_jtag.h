// Low-level readers of STAPL byte code (the layout is docs/stapl-bytecode.md):
// the CRC check, notes, actions, data variables with their initial data, the
// compressed-array decompression, and the plain string routines they use.
//
// Every reader takes the whole file as a buffer and its length, and checks
// every offset and count it reads against the buffer before it uses it: a
// truncated or hostile buffer gives JBI_ILLEGAL_FILE, never a read outside
// it, and nothing is allocated from a count before the count is known to fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

// Result codes of the readers.
enum PGMIO_JBI_RESULT : int {
  JBI_SUCCESS = 0,
  JBI_ILLEGAL_FILE = 2,        // not a valid byte-code file (or damaged data)
  JBI_NOTE_NOT_FOUND = 4,
  JBI_ACTION_NOT_FOUND = 5,    // also a procedure or a data variable
  JBI_CRC_ERROR = 9,
};

// Variable types of the variable table.
enum PGMIO_JBI_TYPE : uint32_t { JBI_TYPE_BOOLEAN = 0, JBI_TYPE_INTEGER = 1 };

// The header of a byte-code file, read and checked.
struct PGMIO_JBI_HEADER {
  uint32_t version = 0;  // 0 or 1
  uint32_t header_size = 0;
  uint32_t action_table = 0, action_name_base = 0, action_count = 0;
  uint32_t procedure_table = 0, procedure_count = 0;
  uint32_t string_table = 0, string_table_size = 0;
  uint32_t note_table = 0, note_count = 0;
  uint32_t variable_table = 0, variable_count = 0;
  uint32_t code_section = 0, code_size = 0;
  uint32_t crc_offset = 0;
};

// Sizes of the layout.
constexpr uint32_t JBI_HEADER_SIZE_V0 = 48;
constexpr uint32_t JBI_HEADER_SIZE_V1 = 64;
constexpr uint32_t JBI_NOTE_ENTRY_SIZE = 8;
constexpr uint32_t JBI_ACTION_ENTRY_SIZE = 12;
constexpr uint32_t JBI_PROCEDURE_ENTRY_SIZE = 12;
constexpr uint32_t JBI_VARIABLE_ENTRY_SIZE = 24;
// No valid byte-code file is shorter.
constexpr size_t JBI_MIN_FILE_SIZE = 53;
// Attribute bits of a variable-table entry.
constexpr uint32_t JBI_VAR_ARRAY = 0x1;
constexpr uint32_t JBI_VAR_INITIALISED = 0x2;
constexpr uint32_t JBI_VAR_COMPRESSED = 0x4;
// Window of back references of the compressed-array scheme.
constexpr uint32_t JBI_WINDOW_V0 = 8192;
constexpr uint32_t JBI_WINDOW_V1 = 8191;

// One entry of the variable table with its initial data in plain form.
struct PGMIO_JBI_VARIABLE {
  std::string name;
  uint32_t type = 0;
  uint32_t attributes = 0;  // JBI_VAR_ARRAY, JBI_VAR_INITIALISED, JBI_VAR_COMPRESSED
  uint32_t count = 0;
  std::vector<uint8_t> data;  // empty without initial data
};

class PGMIO_JBI_JTAG {
 public:
  // Reads and checks the header: magic, version, every table inside the file
  // before the stored CRC, the counts within their tables. JBI_SUCCESS or
  // JBI_ILLEGAL_FILE.
  static int jbi_read_header(const uint8_t* buffer, size_t length, PGMIO_JBI_HEADER& header);

  // Compares the stored CRC (16 bits, big-endian, at the header's CRC
  // offset) with the CRC of every byte before it. Both values are returned
  // when the header can be read (the pointers may be null).
  static int jbi_check_crc(const uint8_t* buffer, size_t length, uint16_t* stored, uint16_t* computed);

  // With index: the note at *index (key and value out), then *index is
  // incremented; JBI_NOTE_NOT_FOUND past the last. Without (null): the note
  // whose key equals key case-insensitively. The value is cut to
  // value_capacity - 1 characters.
  static int jbi_get_note(const uint8_t* buffer, size_t length, int32_t* index, std::string& key,
                          std::string& value, size_t value_capacity);

  // The same over the action names; a version-0 file has no actions
  // (JBI_ACTION_NOT_FOUND).
  static int jbi_get_action(const uint8_t* buffer, size_t length, int32_t* index, std::string& name,
                            size_t capacity);

  // Procedures are not looked up through this interface: always
  // JBI_ACTION_NOT_FOUND.
  static int jbi_get_procedure(const uint8_t* buffer, size_t length, int32_t* index,
                               std::string& name, size_t capacity);

  // The data variable of that name (case-insensitive): its type, element
  // count and initial data in plain form (decompressed when stored
  // compressed; empty when it has none). Boolean element i is bit i % 8 of
  // byte i / 8; integers are 4 bytes each, big-endian.
  static int jbi_get_data(const uint8_t* buffer, size_t length, const std::string& name,
                          uint32_t& type, uint32_t& element_count, std::vector<uint8_t>& data);

  // The variable at index of the variable table (names may repeat: each
  // procedure declares its own), with the checks of jbi_get_data;
  // JBI_ACTION_NOT_FOUND past the last.
  static int jbi_get_variable_at(const uint8_t* buffer, size_t length, uint32_t index,
                                 PGMIO_JBI_VARIABLE& variable);

  // The type and element count of a data variable, without its data.
  static int jbi_get_variable(const uint8_t* buffer, size_t length, const std::string& name,
                              uint32_t& type, uint32_t& element_count);

  // The bit count of a back-reference distance: the position of the highest
  // set bit plus one; 1 for 0.
  static uint32_t jbi_bits_required(uint32_t n);

  // Reads n_bits (at most 32) from the compressed stream in, least
  // significant first, from the position jbi_uncompress started (kept in
  // process-wide storage). False when the stream has fewer bits left.
  static bool jbi_read_packed(const uint8_t* in, size_t in_length, uint32_t n_bits, uint32_t& value);

  // Decompresses a compressed-array stream into out (capacity bytes). The
  // stream's length field is checked against the capacity before a byte is
  // written. JBI_SUCCESS with out_length, else JBI_ILLEGAL_FILE (length above
  // the capacity, stream cut short, a reference before the start).
  static int jbi_uncompress(const uint8_t* in, size_t in_length, uint8_t* out, size_t capacity,
                            uint32_t version, size_t& out_length);
  // The length field of a compressed-array stream; false when it is shorter
  // than 4 bytes.
  static bool jbi_uncompressed_length(const uint8_t* in, size_t in_length, uint32_t& length);

  // ---- string routines
  static size_t jbi_strlen(const char* text);
  // Decimal number, optional sign; parsing stops at the first non-digit.
  static long jbi_atol(const char* text);
  // Writes value in decimal into buffer (capacity at least 21).
  static void jbi_ltoa(char* buffer, long value);
  static char jbi_toupper(char c);
  // Case-insensitive comparison: 0 when equal.
  static int jbi_stricmp(const char* a, const char* b);
  // Copies at most n - 1 characters and terminates (n > 0).
  static void jbi_strncpy(char* to, const char* from, size_t n);
  // Big-endian 32-bit store and load.
  static void jbi_make_dword(uint8_t* buffer, uint32_t value);
  static uint32_t jbi_get_dword(const uint8_t* buffer);
};

CONFKIT_API_END
