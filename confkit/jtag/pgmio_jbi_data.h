// What the rest of the system needs to know about a STAPL byte-code file that
// stands in a chain in place of a programming file: the device it targets,
// its creator, user code and checksum, the operations it offers and the
// device kinds whose data it carries. The low-level readers are
// PGMIO_JBI_JTAG (pgmio_jbi_jtag.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "confkit/jtag/pgmio_jbi_jtag.h"
#include "confkit/platform/export.h"

CONFKIT_API_BEGIN

class PGMIO_BITFIELD;

// The device-type bits check_jam_file finds in a file.
enum PGMIO_JBI_DEVICE_BITS : uint32_t {
  JBI_DEVICE_SINGLE = 0x01,         // the DEVICE note names one device
  JBI_CAN_READ_CHECKSUM = 0x02,     // READ_CHECKSUM action, "jam_read_checksum" on
  JBI_CAN_PROGRAM = 0x04,
  JBI_CAN_CONFIGURE = 0x10,
  // Data of the device kinds, by the arrays the STAPL composer writes.
  JBI_KIND_QUENDA = 0x100,          // A21
  JBI_KIND_BILBY = 0x200,           // A23
  JBI_KIND_QUENDA_T = 0x400,        // A50
  JBI_KIND_CD = 0x800,              // A53
  JBI_KIND_DUNNART = 0x1000,        // A42
  JBI_KIND_EPV = 0x2000,            // A62
  JBI_KIND_NUMBAT = 0x4000,         // A99
  JBI_KIND_SFL = 0x8000,            // A103
  JBI_KIND_CHAIN = 0x10000,         // A13: constants of more than one device
};
// A file without a DEVICE note: taken to program and configure.
constexpr uint32_t JBI_NO_DEVICE_NOTE_BITS = JBI_CAN_PROGRAM | JBI_CAN_CONFIGURE;

// One device-kind array and its bit.
struct PGMIO_JBI_KIND {
  const char* array;
  const char* kind;  // the template keyword of the kind
  uint32_t bit;
};
const std::vector<PGMIO_JBI_KIND>& pgmio_jbi_kinds();

// The capacity of a note's value as read.
constexpr size_t JBI_NOTE_CAPACITY = 10240;

class PGMIO_JBI_DATA {
 public:
  PGMIO_JBI_DATA() = default;

  // Reads the file into a new bitfield (8 bits per file byte, the file in its
  // STAPL buffer) and checks it (check_jam_file). size receives the file's
  // size for a byte-code file. False, reported, when the file is missing or
  // cannot be read, is not valid byte code, or fails the CRC check.
  bool load_jam_file(const std::string& path, int32_t& size, std::unique_ptr<PGMIO_BITFIELD>& bitfield);

  // Takes the byte code itself (a reader of memory, the fuzz target) and
  // checks it as check_jam_file does; path names it in messages.
  bool load_buffer(std::vector<uint8_t> bytes, const std::string& path, PGMIO_BITFIELD* bitfield);

  // The checks of the loaded buffer: the CRC (a mismatch asks
  // YNPGMIO_CRC_MISMATCH where a user can answer, Yes goes on; without one
  // the file is reported corrupted and refused), the notes, the capabilities
  // and device kinds, stored into the bitfield when given.
  bool check_jam_file(const std::string& path, PGMIO_BITFIELD* bitfield);

  // Takes the byte code for an inspection: the CRC is compared (both values
  // kept) but does not stop the reading of the notes, capabilities and
  // kinds. JBI_SUCCESS, JBI_CRC_ERROR, or JBI_ILLEGAL_FILE (nothing read).
  // Reports nothing.
  int inspect_buffer(std::vector<uint8_t> bytes);

  // The device name: the DEVICE note, "MULTIPLE" when it names more than one
  // device (a generic device of that name is added to the device index), with
  // "ES" appended for an engineering-sample Numbat file. False when the file
  // has no DEVICE note.
  bool precheck_jam_file(std::string& device_name);

  // The names the DEVICE note lists, in order.
  std::vector<std::string> get_device_list() const;
  // The name precheck_jam_file gave.
  const std::string& get_device_name() const { return m_device_name; }
  bool is_checksum_action() const { return m_read_checksum; }

  // ---- what the checks found
  uint32_t get_device_type() const { return m_device_type; }
  uint32_t get_checksum() const { return m_checksum; }
  uint32_t get_user_code() const { return m_user_code; }
  const std::string& get_creator() const { return m_creator; }
  uint16_t get_stored_crc() const { return m_stored_crc; }
  uint16_t get_computed_crc() const { return m_computed_crc; }
  const std::vector<uint8_t>& buffer() const { return m_buffer; }
  bool is_loaded() const { return m_loaded; }

  // The names of a DEVICE note's value: split at ',', ';' and blanks, empty
  // pieces dropped.
  static std::vector<std::string> split_device_note(const std::string& value);

 private:
  bool has_data(const char* name, uint32_t min_elements, uint32_t* type = nullptr,
                uint32_t* count = nullptr, std::vector<uint8_t>* data = nullptr) const;
  bool has_action(const char* name) const;
  // Steps 2 to 5 of the checks: notes, capabilities, kinds.
  void read_contents(PGMIO_BITFIELD* bitfield);

  std::vector<uint8_t> m_buffer;
  uint32_t m_device_type = 0;
  uint32_t m_checksum = 0;
  uint32_t m_user_code = 0;
  std::string m_creator;
  std::string m_device_note;
  bool m_has_device_note = false;
  std::string m_device_name;
  uint16_t m_stored_crc = 0;
  uint16_t m_computed_crc = 0;
  bool m_loaded = false;
  bool m_read_checksum = false;
};

CONFKIT_API_END
