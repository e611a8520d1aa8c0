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
// Tables derived from the bitwise fold. Folding is linear, so
//   fold(crc, b) = (crc >> 8) ^ t[0][(crc ^ b) & 0xFF]
// and t[k][b] is the register after folding byte b followed by k zero bytes
// into a zero register. Sixteen bytes are then folded at once: the two bytes
// that meet the register and the fourteen after them each look up the table
// of their distance from the end of the group.
struct CRC_TABLES {
  uint16_t t[16][256];
};

const CRC_TABLES& crc_tables() {
  static const CRC_TABLES tables = [] {
    CRC_TABLES x{};
    for (int b = 0; b < 256; ++b) x.t[0][b] = pgmio_crc16_fold_bitwise(0, static_cast<uint8_t>(b));
    for (int k = 1; k < 16; ++k) {
      for (int b = 0; b < 256; ++b) {
        const uint16_t prev = x.t[k - 1][b];
        x.t[k][b] = static_cast<uint16_t>((prev >> 8) ^ x.t[0][prev & 0xFF]);
      }
    }
    return x;
  }();
  return tables;
}
}  // namespace

uint16_t pgmio_crc16_update(uint16_t crc, const uint8_t* data, size_t size) {
  const auto& t = crc_tables().t;
  while (size >= 16) {
    const uint8_t b0 = static_cast<uint8_t>(data[0] ^ crc);
    const uint8_t b1 = static_cast<uint8_t>(data[1] ^ (crc >> 8));
    crc = static_cast<uint16_t>(t[15][b0] ^ t[14][b1] ^ t[13][data[2]] ^ t[12][data[3]] ^
                                t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
                                t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^
                                t[3][data[12]] ^ t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]]);
    data += 16;
    size -= 16;
  }
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF]);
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
  // In pieces, so each piece is folded while it is still in the cache.
  constexpr size_t kPiece = 256 * 1024;
  while (n > 0) {
    const size_t step = n < kPiece ? n : kPiece;
    if (!m_file.read(buffer, step)) return false;
    m_crc = pgmio_crc16_update(m_crc, buffer, step);
    buffer += step;
    n -= step;
  }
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
