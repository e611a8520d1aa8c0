// STAPL data emission: the CRC, the compressed-array (ACA) encoder and the
// two forms of a Boolean array.
#include <algorithm>
#include <cstring>
#include <vector>

#include "confkit/jtag/pgmio_jam.h"
#include "confkit/objfiles/pgmio_crc.h"

namespace {

// Bits written least significant first into bytes.
class BIT_WRITER {
 public:
  void put(uint32_t value, uint32_t n_bits) {
    m_acc |= uint64_t{value & (n_bits >= 32 ? 0xFFFFFFFFu : ((1u << n_bits) - 1))} << m_fill;
    m_fill += n_bits;
    while (m_fill >= 8) {
      m_bytes.push_back(static_cast<uint8_t>(m_acc));
      m_acc >>= 8;
      m_fill -= 8;
    }
  }
  std::vector<uint8_t> take() {
    if (m_fill > 0) m_bytes.push_back(static_cast<uint8_t>(m_acc));
    m_acc = 0;
    m_fill = 0;
    return std::move(m_bytes);
  }

 private:
  std::vector<uint8_t> m_bytes;
  uint64_t m_acc = 0;
  uint32_t m_fill = 0;
};

uint32_t bit_length(uint32_t v) {
  uint32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n == 0 ? 1 : n;
}

constexpr uint32_t kBuckets = 4001;
constexpr uint32_t kMaxMatch = 255;
// Candidates looked at per position: keeps runs of equal bytes from making
// the search quadratic.
constexpr uint32_t kMaxCandidates = 256;

uint32_t hash3(const uint8_t* p) {
  uint32_t h = 0x5A5A;
  for (int i = 0; i < 3; ++i) {
    h = ((h << (h & 15)) | p[i]) & 0xFFFFFFFFu;
    if (p[i] & 1u) h ^= 0xA5A5;
  }
  return h % kBuckets;
}

// The compressor's working tables, kept between calls.
struct ACA_TABLES {
  std::vector<int64_t> head;
  std::vector<int64_t> prev;
};
ACA_TABLES& aca_tables() {
  static ACA_TABLES t;
  return t;
}

}  // namespace

uint16_t pgmio_jam_crc_update(uint16_t crc, const char* text, size_t size) {
  // The container checksum's CRC, fed with the text between carriage returns.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  size_t at = 0;
  while (at < size) {
    const void* cr = std::memchr(p + at, '\r', size - at);
    const size_t end = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - p) : size;
    crc = pgmio_crc16_update(crc, p + at, end - at);
    at = end + 1;
  }
  return crc;
}

std::vector<uint8_t> pgmio_jam_compress(const uint8_t* data, size_t size, uint32_t mode) {
  const uint32_t window = (mode == SVF_JAM_2 || mode == SVF_JBC_2) ? 8191 : 8192;
  BIT_WRITER out;
  out.put(static_cast<uint32_t>(size), 32);
  ACA_TABLES& t = aca_tables();
  t.head.assign(kBuckets, -1);
  t.prev.assign(size, -1);
  size_t inserted = 0;  // positions below this are in the hash chains
  auto insert_up_to = [&](size_t limit) {
    for (; inserted < limit && inserted + 3 <= size; ++inserted) {
      const uint32_t h = hash3(data + inserted);
      t.prev[inserted] = t.head[h];
      t.head[h] = static_cast<int64_t>(inserted);
    }
    if (inserted < limit) inserted = limit;
  };
  size_t pos = 0;
  while (pos < size) {
    uint32_t best_len = 0;
    size_t best_from = 0;
    if (pos + 3 <= size) {
      const uint32_t h = hash3(data + pos);
      uint32_t seen = 0;
      for (int64_t c = t.head[h]; c >= 0 && seen < kMaxCandidates; c = t.prev[static_cast<size_t>(c)], ++seen) {
        const size_t from = static_cast<size_t>(c);
        if (pos - from > window) break;
        // Grow by whole groups while the source stays before the current
        // position and the match inside the data.
        uint32_t len = 0;
        while (len + 3 <= kMaxMatch && from + len + 3 <= pos && pos + len + 3 <= size &&
               std::memcmp(data + from + len, data + pos + len, 3) == 0) {
          len += 3;
        }
        if (len > best_len) {
          best_len = len;
          best_from = from;
          if (len + 3 > kMaxMatch) break;
        }
      }
    }
    const uint32_t distance_bits = bit_length(static_cast<uint32_t>(std::min<size_t>(pos, window)));
    if (best_len >= 3) {
      out.put(1, 1);
      out.put(static_cast<uint32_t>(pos - best_from), distance_bits);
      out.put(best_len, 8);
      pos += best_len;
    } else {
      out.put(0, 1);
      for (size_t i = 0; i < 3; ++i) out.put(pos + i < size ? data[pos + i] : 0, 8);
      pos += 3;
    }
    insert_up_to(std::min(pos, size));
  }
  return out.take();
}

void PGMIO_JAM::write_plain_array(const uint8_t* data, uint64_t n_bits, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint64_t n_digits = (n_bits + 3) / 4;
  out.reserve(out.size() + n_digits + n_digits / 64 + 2);
  out.push_back('$');
  for (uint64_t d = 0; d < n_digits; ++d) {
    if (d != 0 && d % 64 == 0) out.push_back('\n');
    // Digit d from the top holds bits 4 * (n_digits - 1 - d) and up: one
    // nibble of a byte; bits beyond the length count as 0.
    const uint64_t low = 4 * (n_digits - 1 - d);
    uint32_t v = (data[low >> 3] >> (low & 7)) & 0xFu;
    if (low + 4 > n_bits) v &= (1u << (n_bits - low)) - 1;
    out.push_back(kHex[v]);
  }
}

void PGMIO_JAM::write_compressed_array(const std::vector<uint8_t>& stream, std::string& out) {
  const uint64_t n_bits = uint64_t{stream.size()} * 8;
  const uint64_t n_chars = (n_bits + 5) / 6;
  for (uint64_t c = 0; c < n_chars; ++c) {
    if (c != 0 && c % 64 == 0) out.push_back('\n');
    uint32_t v = 0;
    for (uint32_t b = 0; b < 6; ++b) {
      const uint64_t i = c * 6 + b;
      if (i < n_bits && ((stream[i >> 3] >> (i & 7)) & 1u)) v |= 1u << b;
    }
    char ch;
    if (v < 10) ch = static_cast<char>('0' + v);
    else if (v < 36) ch = static_cast<char>('A' + v - 10);
    else if (v < 62) ch = static_cast<char>('a' + v - 36);
    else ch = v == 62 ? '_' : '@';
    out.push_back(ch);
  }
}

void PGMIO_JAM::apl_write_buffer(uint32_t number, const uint8_t* data, uint64_t n_bits, std::string& out) const {
  out += "BOOLEAN A" + std::to_string(number) + "[" + std::to_string(n_bits) + "] = ";
  const size_t n_bytes = static_cast<size_t>((n_bits + 7) / 8);
  bool written = false;
  if (m_compress && n_bytes > 0) {
    const std::vector<uint8_t> stream = pgmio_jam_compress(data, n_bytes, m_mode);
    if (stream.size() < n_bytes) {
      out += (m_mode == SVF_JAM_2 || m_mode == SVF_JBC_2) ? "@" : "ACA";
      write_compressed_array(stream, out);
      written = true;
    }
  }
  if (!written) write_plain_array(data, n_bits, out);
  out += ";\n\n";
}

void PGMIO_JAM::append_crc(std::string& text) {
  const uint16_t crc = static_cast<uint16_t>(~pgmio_jam_crc_update(0xFFFF, text.data(), text.size()));
  char line[16];
  std::snprintf(line, sizeof line, "CRC %04X;\n", crc);
  text += line;
}
