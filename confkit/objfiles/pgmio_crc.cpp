#include "confkit/objfiles/pgmio_crc.h"

#include <array>
#include <vector>

#include "confkit/core/byte_order.h"

uint16_t pgmio_crc16_fold_bitwise(uint16_t crc, uint8_t byte) {
  for (int i = 0; i < 8; ++i) {
    const bool bit = ((crc ^ byte) & 1u) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (bit) crc = static_cast<uint16_t>(crc ^ 0x8408);
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return crc;
}

namespace {
// table[b] = the register after folding byte b into a zero register; folding
// is linear, so fold(crc, b) = (crc >> 8) ^ table[(crc ^ b) & 0xFF].
const std::array<uint16_t, 256>& crc_table() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = pgmio_crc16_fold_bitwise(0, static_cast<uint8_t>(b));
    return t;
  }();
  return table;
}
}  // namespace

uint16_t pgmio_crc16_update(uint16_t crc, const uint8_t* data, size_t size) {
  const auto& table = crc_table();
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
  }
  return crc;
}

// ---------------------------------------------------------------- input

bool PGMIO_CRC_IFILE::read_u8(uint8_t& value) { return read_bytes(&value, 1); }

bool PGMIO_CRC_IFILE::read_u16(uint16_t& value) {
  uint8_t b[2];
  if (!read_bytes(b, 2)) return false;
  value = le_load_u16(b);
  return true;
}

bool PGMIO_CRC_IFILE::read_u32(uint32_t& value) {
  uint8_t b[4];
  if (!read_bytes(b, 4)) return false;
  value = le_load_u32(b);
  return true;
}

bool PGMIO_CRC_IFILE::read_text(size_t n, std::string& text) {
  if (n > m_file.remaining()) {
    m_file.seek(m_file.size() + 1);  // past the end: the stream is failed
    return false;
  }
  std::vector<uint8_t> bytes(n);
  if (!read_bytes(bytes.data(), n)) return false;
  size_t len = 0;
  while (len < n && bytes[len] != 0) ++len;
  text.assign(reinterpret_cast<const char*>(bytes.data()), len);
  return true;
}

bool PGMIO_CRC_IFILE::read_bytes(uint8_t* buffer, size_t n) {
  if (!m_file.read(buffer, n)) return false;
  m_crc = pgmio_crc16_update(m_crc, buffer, n);
  return true;
}

bool PGMIO_CRC_IFILE::skip_bytes(uint64_t n) {
  uint8_t chunk[4096];
  while (n > 0) {
    const size_t step = n < sizeof chunk ? static_cast<size_t>(n) : sizeof chunk;
    if (!read_bytes(chunk, step)) return false;
    n -= step;
  }
  return true;
}

bool PGMIO_CRC_IFILE::read_checksum(uint16_t& stored) {
  if (!m_file.read_u16(stored)) return false;
  return stored == static_cast<uint16_t>(~m_crc);
}

// ---------------------------------------------------------------- output

bool PGMIO_CRC_OFILE::write_u8(uint8_t value) { return write_bytes(&value, 1); }

bool PGMIO_CRC_OFILE::write_u16(uint16_t value) {
  uint8_t b[2];
  le_store_u16(b, value);
  return write_bytes(b, 2);
}

bool PGMIO_CRC_OFILE::write_u32(uint32_t value) {
  uint8_t b[4];
  le_store_u32(b, value);
  return write_bytes(b, 4);
}

bool PGMIO_CRC_OFILE::write_bytes(const uint8_t* buffer, size_t n) {
  if (!m_file.write(buffer, n)) return false;
  m_crc = pgmio_crc16_update(m_crc, buffer, n);
  return true;
}

bool PGMIO_CRC_OFILE::write_checksum() { return m_file.write_u16(static_cast<uint16_t>(~m_crc)); }
