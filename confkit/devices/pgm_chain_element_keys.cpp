// The chain element's encryption keys, its encryption counter and its
// compression flag. Keys live in sections of their own (KEYMEM_SECTION) and
// are never traced or put in a message.

#include <cstdio>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/cfgcipher.h"
#include "confkit/platform/notices.h"

namespace {

constexpr uint32_t k_key_bytes = 16;

// The caller passes its own line, so the report points at the method that got the bad key type and
// not at this helper. Callers return before they index m_keys, which has N_KEYS entries.
bool valid_key_type(uint32_t key_type, int line) {
  if (key_type < PGM_CHAIN_ELEMENT::N_KEYS) return true;
  MSG_INTERNAL_ERROR::report("bad key type value", "PGMIO", __FILE__, line);
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint32_t> PGM_CHAIN_ELEMENT::aes_key_bits(const PGM_DEVICE* device) {
  // Encryption works on the layout of user family 6 only, with either key
  // mode of the cipher.
  if (device == nullptr || device->get_user_family_type() != 6) return {};
  return {128, 256};
}

bool PGM_CHAIN_ELEMENT::init_key(uint32_t key_type) {
  if (!valid_key_type(key_type, __LINE__)) return false;
  if (m_device != nullptr && aes_key_bits(m_device).empty()) {
    pgmio_report(EPGMIO_ENCRYPTION_NOT_SUPPORTED(m_device->get_name()));
    return false;
  }
  delete_key(key_type);
  PGM_KEY_ENTRY& entry = m_keys[key_type];
  if (!entry.m_section.create()) return false;
  entry.m_address = entry.m_section.data();
  entry.m_handle = reinterpret_cast<intptr_t>(entry.m_address);
  return true;
}

// An entry that is already absent stays absent without a report, so init_key can call this without
// looking first.
void PGM_CHAIN_ELEMENT::delete_key(uint32_t key_type) {
  if (!valid_key_type(key_type, __LINE__)) return;
  PGM_KEY_ENTRY& entry = m_keys[key_type];
  if (entry.m_handle != -1 && entry.m_address == nullptr) {
    MSG_INTERNAL_ERROR::report("bad handle", "PGMIO", __FILE__, __LINE__);
  }
  entry.m_section.release();
  entry.m_address = nullptr;
  entry.m_handle = -1;
}

// The pointer goes straight into the entry's section. init_key and delete_key release that
// section, so fetch the pointer again after either call.
uint8_t* PGM_CHAIN_ELEMENT::get_key(uint32_t key_type) const {
  if (!valid_key_type(key_type, __LINE__)) return nullptr;
  return m_keys[key_type].m_address;
}

bool PGM_CHAIN_ELEMENT::set_key_char(uint32_t key_type, uint32_t position, char c) {
  if (!valid_key_type(key_type, __LINE__)) return false;
  if (position == 0) {
    MSG_INTERNAL_ERROR::report("index > 0", "PGMIO", __FILE__, __LINE__);
    return false;
  }
  const int digit = hex_value(c);
  // The digit is checked before the position, so a bad character at position 33 still gives false.
  if (digit < 0) return false;
  if (position > 2 * k_key_bytes) return true;
  if (m_keys[key_type].m_address == nullptr && !init_key(key_type)) return false;
  // Position 1 gives byte 15 and its high half, position 2 the low half of byte 15, and position
  // 32 gives byte 15 - 31 / 2 = 0 and its low half.
  uint8_t& byte = m_keys[key_type].m_address[k_key_bytes - 1 - (position - 1) / 2];
  // The digit is ORed in, so a position written twice mixes both digits: 3 and then 5 leave 7.
  // Call init_key before entering a key anew.
  byte = static_cast<uint8_t>(byte | ((position % 2 == 1) ? (digit << 4) : digit));
  return true;
}

// True does not mean that there is a key, since an absent one gives true as well. set_key_char
// fills from byte 15 down and this starts at byte 0, so the byte pairs come out in reverse: "01"
// entered at positions 1 and 2 ends the text.
bool PGM_CHAIN_ELEMENT::get_key_string(uint32_t key_type, std::string& text) const {
  if (key_type != 0 && key_type != 1) return false;
  const uint8_t* key = m_keys[key_type].m_address;
  if (key == nullptr) return true;
  static const char k_digits[] = "0123456789abcdef";
  std::string out(2 * k_key_bytes, '0');
  for (uint32_t i = 0; i < k_key_bytes; ++i) {
    out[2 * i] = k_digits[key[i] >> 4];
    out[2 * i + 1] = k_digits[key[i] & 0x0F];
  }
  if (out.size() != 32) MSG_INTERNAL_ERROR::report("key_str.size() == 32", "PGMIO", __FILE__, __LINE__);
  text.swap(out);
  return true;
}

// A missing key or confirmation counts as a mismatch. Differences are gathered over all sixteen
// bytes, so the loop runs as long for an early difference as for none.
bool PGM_CHAIN_ELEMENT::check_confirm_key(uint32_t key_type) const {
  if (key_type != 0 && key_type != 1) return false;
  const uint8_t* key = m_keys[key_type].m_address;
  const uint8_t* confirm = m_keys[key_type + 2].m_address;
  if (key == nullptr || confirm == nullptr) return false;
  uint8_t diff = 0;
  for (uint32_t i = 0; i < k_key_bytes; ++i) diff = static_cast<uint8_t>(diff | (key[i] ^ confirm[i]));
  return diff == 0;
}

// Confirmation entries alone do not turn encryption on.
bool PGM_CHAIN_ELEMENT::encrypt_bitstream() const {
  return m_keys[0].m_address != nullptr || m_keys[1].m_address != nullptr;
}

void PGM_CHAIN_ELEMENT::initialize_aes_counter() {
  auto counter = std::make_unique<std::array<uint8_t, 8>>();
  counter->fill(0xFF);
  if (encrypt_bitstream()) {
    // A counter is never used twice with one key: it comes from the system's
    // cryptographic generator, not from a generator seeded with the time.
    if (!cfgcipher_random_bytes(counter->data(), counter->size())) {
      MSG_INTERNAL_ERROR::report("RAND_bytes(counter) == 1", "PGMIO", __FILE__, __LINE__);
      m_aes_counter.reset();
      return;
    }
  }
  m_aes_counter = std::move(counter);
}

bool PGM_CHAIN_ELEMENT::compress_bitstream() const {
  return m_bitfield != nullptr && m_bitfield->is_on_chip_cmp();
}

void PGM_CHAIN_ELEMENT::set_compress_bitstream(bool on) {
  if (m_bitfield == nullptr) {
    MSG_INTERNAL_ERROR::report("m_bitfield != NULL", "PGMIO", __FILE__, __LINE__);
    return;
  }
  m_bitfield->set_on_chip_cmp(on);
}

// The first record found for the device's PCF decides. Without a device, its PCF information or
// such a record the answer is false.
bool PGM_CHAIN_ELEMENT::bitstream_compression_allowed() const {
  if (m_device == nullptr || m_device->get_pcf_info() == nullptr) return false;
  const PGMIO_PCF_FILE_INFO* record = m_device->get_pcf_info()->get_first(m_device->get_pcf());
  return record != nullptr && record->compression_supported();
}
