// STAPL byte-code files standing in a chain; see pgmio_jbi_data.h.
#include "confkit/jtag/pgmio_jbi_data.h"

#include <cstdlib>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_file_errors.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_jtag_info.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/tunables.h"

namespace {

// The bitfield holds 8 bits per file byte in a 32-bit bit count.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull / 8;

// A note value read as hexadecimal ("-" or anything else: 0).
uint32_t hex_value(const std::string& text) {
  if (text.empty() || text.size() > 8) return 0;
  uint32_t value = 0;
  for (const char c : text) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

const std::vector<PGMIO_JBI_KIND>& pgmio_jbi_kinds() {
  static const std::vector<PGMIO_JBI_KIND> kinds = {
      {"A21", "QUENDA", JBI_KIND_QUENDA},   {"A23", "BILBY", JBI_KIND_BILBY},
      {"A42", "DUNNART", JBI_KIND_DUNNART}, {"A50", "QUENDA_T", JBI_KIND_QUENDA_T},
      {"A53", "CD", JBI_KIND_CD},           {"A62", "EPV", JBI_KIND_EPV},
      {"A99", "NUMBAT", JBI_KIND_NUMBAT},   {"A103", "SFL", JBI_KIND_SFL},
      {"A13", "CHAIN", JBI_KIND_CHAIN},
  };
  return kinds;
}

std::vector<std::string> PGMIO_JBI_DATA::split_device_note(const std::string& value) {
  std::vector<std::string> names;
  std::string word;
  for (const char c : value) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) names.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) names.push_back(word);
  return names;
}

bool PGMIO_JBI_DATA::load_jam_file(const std::string& path, int32_t& size,
                                   std::unique_ptr<PGMIO_BITFIELD>& bitfield) {
  const FIO_PATH file(path);
  if (!FIO_FILE_SYSTEM::exists(file)) {
    pgmio_report(EPGMIO_FILE_IO_ERROR(file.get_full_path()));
    return false;
  }
  std::string bytes;
  FIO_OPEN_ERROR error;
  if (!fio_read_input_file(file, kMaxFileBytes, bytes, error)) {
    pgmio_report_read_error(file, error);
    return false;
  }
  if (file.get_dot_extension_lower() ==
      FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JBC)) {
    size = static_cast<int32_t>(bytes.size());
  }
  auto made = std::make_unique<PGMIO_BITFIELD>("JAM", static_cast<uint32_t>(bytes.size() * 8), false);
  if (uint8_t* jam = made->get_jam_buffer(); jam != nullptr) {
    std::copy(bytes.begin(), bytes.end(), jam);
  }
  if (!load_buffer(std::vector<uint8_t>(bytes.begin(), bytes.end()), file.get_full_path(), made.get())) {
    return false;
  }
  bitfield = std::move(made);
  return true;
}

bool PGMIO_JBI_DATA::load_buffer(std::vector<uint8_t> bytes, const std::string& path,
                                 PGMIO_BITFIELD* bitfield) {
  m_buffer = std::move(bytes);
  m_loaded = false;
  if (!check_jam_file(path, bitfield)) return false;
  m_loaded = true;
  return true;
}

bool PGMIO_JBI_DATA::has_action(const char* name) const {
  std::string wanted = name;
  return PGMIO_JBI_JTAG::jbi_get_action(m_buffer.data(), m_buffer.size(), nullptr, wanted, 0) ==
         JBI_SUCCESS;
}

bool PGMIO_JBI_DATA::has_data(const char* name, uint32_t min_elements, uint32_t* type,
                              uint32_t* count, std::vector<uint8_t>* data) const {
  uint32_t t = 0, n = 0;
  const int rc = data != nullptr
                     ? PGMIO_JBI_JTAG::jbi_get_data(m_buffer.data(), m_buffer.size(), name, t, n, *data)
                     : PGMIO_JBI_JTAG::jbi_get_variable(m_buffer.data(), m_buffer.size(), name, t, n);
  if (rc != JBI_SUCCESS || n < min_elements) return false;
  if (type != nullptr) *type = t;
  if (count != nullptr) *count = n;
  return true;
}

bool PGMIO_JBI_DATA::check_jam_file(const std::string& path, PGMIO_BITFIELD* bitfield) {
  // 1. The CRC.
  const int crc = PGMIO_JBI_JTAG::jbi_check_crc(m_buffer.data(), m_buffer.size(), &m_stored_crc,
                                                &m_computed_crc);
  if (crc == JBI_CRC_ERROR) {
    if (!msg_user_can_answer()) {
      // Nobody to ask: a silent No would look like any other refusal.
      pgmio_report(EPGMIO_CRC_ERROR(path));
      return false;
    }
    if (!pgmio_ask(YNPGMIO_CRC_MISMATCH(m_stored_crc, m_computed_crc))) return false;
  } else if (crc != JBI_SUCCESS) {
    pgmio_report(EPGMIO_INVALID_FILE(path, "JBC"));
    return false;
  }

  read_contents(bitfield);
  return true;
}

int PGMIO_JBI_DATA::inspect_buffer(std::vector<uint8_t> bytes) {
  m_buffer = std::move(bytes);
  m_loaded = false;
  const int crc = PGMIO_JBI_JTAG::jbi_check_crc(m_buffer.data(), m_buffer.size(), &m_stored_crc,
                                                &m_computed_crc);
  if (crc != JBI_SUCCESS && crc != JBI_CRC_ERROR) return crc;
  read_contents(nullptr);
  return crc;
}

void PGMIO_JBI_DATA::read_contents(PGMIO_BITFIELD* bitfield) {
  const uint8_t* buffer = m_buffer.data();
  const size_t length = m_buffer.size();
  m_device_type = 0;
  m_checksum = 0;
  m_user_code = 0;
  m_creator.clear();
  m_device_note.clear();
  m_has_device_note = false;
  m_read_checksum = false;

  // 2. and 3. The notes.
  std::string key = "CREATOR";
  std::string value;
  if (PGMIO_JBI_JTAG::jbi_get_note(buffer, length, nullptr, key, value, JBI_NOTE_CAPACITY) ==
      JBI_SUCCESS) {
    m_creator = value;
    if (bitfield != nullptr) bitfield->set_read_file_creator(value);
  }
  key = "DEVICE";
  if (PGMIO_JBI_JTAG::jbi_get_note(buffer, length, nullptr, key, value, JBI_NOTE_CAPACITY) ==
      JBI_SUCCESS) {
    m_has_device_note = true;
    m_device_note = value;
    if (split_device_note(value).size() == 1) {
      m_device_type |= JBI_DEVICE_SINGLE;
      std::string note;
      key = "USERCODE";
      if (PGMIO_JBI_JTAG::jbi_get_note(buffer, length, nullptr, key, note, JBI_NOTE_CAPACITY) ==
          JBI_SUCCESS) {
        m_user_code = hex_value(note);
      }
      key = "CHECKSUM";
      if (PGMIO_JBI_JTAG::jbi_get_note(buffer, length, nullptr, key, note, JBI_NOTE_CAPACITY) ==
          JBI_SUCCESS) {
        m_checksum = hex_value(note);
      }
    }
  }

  // 4. Capabilities.
  auto one_boolean = [&](const char* name) {
    uint32_t type = 0, count = 0;
    return has_data(name, 1, &type, &count) && type == JBI_TYPE_BOOLEAN && count == 1;
  };
  if ((one_boolean("DO_ERASE") && one_boolean("DO_BLANKCHECK") && one_boolean("DO_PROGRAM") &&
       one_boolean("DO_VERIFY")) ||
      has_action("PROGRAM")) {
    m_device_type |= JBI_CAN_PROGRAM;
  }
  if (one_boolean("DO_CONFIGURE") || has_action("CONFIGURE")) m_device_type |= JBI_CAN_CONFIGURE;
  if (has_action("READ_CHECKSUM") && cfg_is_on("jam_read_checksum")) {
    m_device_type |= JBI_CAN_READ_CHECKSUM;
    m_read_checksum = true;
  }

  // 5. Device kinds.
  for (const PGMIO_JBI_KIND& kind : pgmio_jbi_kinds()) {
    if (has_data(kind.array, 2)) m_device_type |= kind.bit;
  }
  if (!m_has_device_note) m_device_type |= JBI_NO_DEVICE_NOTE_BITS;

  if (bitfield != nullptr) {
    bitfield->set_jam_device_type(m_device_type);
    bitfield->set_jam_checksum(m_checksum);
    bitfield->set_jtag_user_code(m_user_code);
    bitfield->set_checksum_action(m_read_checksum);
  }
}

std::vector<std::string> PGMIO_JBI_DATA::get_device_list() const {
  return split_device_note(m_device_note);
}

bool PGMIO_JBI_DATA::precheck_jam_file(std::string& device_name) {
  std::string key = "DEVICE";
  std::string value;
  if (PGMIO_JBI_JTAG::jbi_get_note(m_buffer.data(), m_buffer.size(), nullptr, key, value,
                                   JBI_NOTE_CAPACITY) != JBI_SUCCESS) {
    return false;
  }
  const std::vector<std::string> names = split_device_note(value);
  if (names.empty()) return false;
  if (names.size() > 1) {
    m_device_name = "MULTIPLE";
    if (PGM_DEVICE_INDEX::lookup_device(m_device_name) == nullptr) {
      PGM_DEVICE_INDEX::add_user_device(m_device_name,
                                        std::make_unique<PGM_JTAG_INFO>(10, true, 0, 0, 0));
    }
    device_name = m_device_name;
    return true;
  }
  std::string name = names.front();
  // An engineering-sample Numbat file: Numbat data, and one device whose
  // constants have bit 4 of their second byte clear.
  uint32_t type = 0, count = 0;
  std::vector<uint8_t> a13;
  if (has_data("A99", 2, &type) && type == JBI_TYPE_BOOLEAN &&
      has_data("A13", 1, &type, &count, &a13) && type == JBI_TYPE_INTEGER && count == 1 &&
      a13.size() >= 2 && (a13[1] & 0x10) == 0 && name.size() >= 2 &&
      name.compare(name.size() - 2, 2, "ES") != 0) {
    name += "ES";
  }
  m_device_name = name;
  device_name = name;
  return true;
}
