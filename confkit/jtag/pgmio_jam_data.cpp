// STAPL data emission: the CRC, the compressed-array (ACA) encoder and the
// two forms of a Boolean array.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "confkit/jtag/pgmio_jam.h"
#include "confkit/objfiles/pgmio_crc.h"

namespace {

// Bits written least significant first into bytes.
class BIT_WRITER {
 public:
  explicit BIT_WRITER(size_t expected_bytes) { m_bytes.reserve(expected_bytes); }
  // n_bits is at most 32.
  void put(uint32_t value, uint32_t n_bits) {
    m_acc |= uint64_t{value & (n_bits >= 32 ? 0xFFFFFFFFu : ((1u << n_bits) - 1))} << m_fill;
    m_fill += n_bits;
    m_bits += n_bits;
    if (m_fill >= 32) {
      const uint32_t word = static_cast<uint32_t>(m_acc);
      const uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
      m_bytes.insert(m_bytes.end(), b, b + 4);
      m_acc >>= 32;
      m_fill -= 32;
    }
  }
  uint64_t bits() const { return m_bits; }
  std::vector<uint8_t> take() {
    while (m_fill > 0) {
      m_bytes.push_back(static_cast<uint8_t>(m_acc));
      m_acc >>= 8;
      m_fill = m_fill > 8 ? m_fill - 8 : 0;
    }
    m_acc = 0;
    m_bits = 0;
    return std::move(m_bytes);
  }

 private:
  std::vector<uint8_t> m_bytes;
  uint64_t m_acc = 0;
  uint32_t m_fill = 0;
  uint64_t m_bits = 0;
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
// The hash chains only ever reach back one window (at most 8192 bytes), so
// the links live in a ring larger than the window.
constexpr size_t kRing = 16384;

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
  std::vector<int32_t> head;
  std::vector<int32_t> prev;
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

std::vector<uint8_t> pgmio_jam_compress(const uint8_t* data, size_t size, uint32_t mode, size_t give_up_at) {
  const uint32_t window = (mode == SVF_JAM_2 || mode == SVF_JBC_2) ? 8191 : 8192;
  // The stream only grows: once it holds give_up_at bytes it cannot end
  // shorter.
  const uint64_t give_up_bits = give_up_at == 0 ? UINT64_MAX : uint64_t{give_up_at - 1} * 8;
  // The tables hold 32-bit positions.
  if (size > 0x7FFFFFFF) return {};
  BIT_WRITER out(give_up_at != 0 ? give_up_at : size / 2 + 16);
  out.put(static_cast<uint32_t>(size), 32);
  ACA_TABLES& t = aca_tables();
  t.head.assign(kBuckets, -1);
  t.prev.assign(kRing, -1);
  size_t inserted = 0;  // positions below this are in the hash chains
  // The hash of the position looked up last, which its insertion reuses.
  size_t hashed_at = SIZE_MAX;
  uint32_t hashed = 0;
  auto insert_up_to = [&](size_t limit) {
    for (; inserted < limit && inserted + 3 <= size; ++inserted) {
      const uint32_t h = inserted == hashed_at ? hashed : hash3(data + inserted);
      t.prev[inserted & (kRing - 1)] = t.head[h];
      t.head[h] = static_cast<int32_t>(inserted);
    }
    if (inserted < limit) inserted = limit;
  };
  size_t pos = 0;
  while (pos < size) {
    if (out.bits() > give_up_bits) return {};
    uint32_t best_len = 0;
    size_t best_from = 0;
    if (pos + 3 <= size) {
      const uint32_t h = hash3(data + pos);
      hashed_at = pos;
      hashed = h;
      uint32_t seen = 0;
      for (int64_t c = t.head[h]; c >= 0 && seen < kMaxCandidates; ++seen) {
        const size_t from = static_cast<size_t>(c);
        // Links further back than the window are stale in the ring.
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
        c = t.prev[from & (kRing - 1)];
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
      if (pos + 3 <= size) {
        out.put(uint32_t{data[pos]} | uint32_t{data[pos + 1]} << 8 | uint32_t{data[pos + 2]} << 16, 24);
      } else {
        for (size_t i = 0; i < 3; ++i) out.put(pos + i < size ? data[pos + i] : 0, 8);
      }
      pos += 3;
    }
    insert_up_to(std::min(pos, size));
  }
  if (out.bits() > give_up_bits) return {};
  return out.take();
}

void PGMIO_JAM::write_plain_array(const uint8_t* data, uint64_t n_bits, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint64_t n_digits = (n_bits + 3) / 4;
  const size_t start = out.size();
  out.resize(start + 1 + static_cast<size_t>(n_digits + (n_digits == 0 ? 0 : (n_digits - 1) / 64)));
  char* p = out.data() + start;
  *p++ = '$';
  for (uint64_t d = 0; d < n_digits; ++d) {
    if (d != 0 && d % 64 == 0) *p++ = '\n';
    // Digit d from the top is nibble j = n_digits - 1 - d: bits 4j and up;
    // bits beyond the length count as 0.
    const uint64_t j = n_digits - 1 - d;
    uint32_t v = (data[j >> 1] >> ((j & 1) * 4)) & 0xFu;
    if (4 * j + 4 > n_bits) v &= (1u << (n_bits - 4 * j)) - 1;
    *p++ = kHex[v];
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
    // Given up (empty) as soon as it cannot end shorter than the plain bytes.
    const std::vector<uint8_t> stream = pgmio_jam_compress(data, n_bytes, m_mode, n_bytes);
    if (!stream.empty() && stream.size() < n_bytes) {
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
