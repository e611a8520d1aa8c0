#include "confkit/objfiles/pgmio_crc.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PGMIO_CRC_HAVE_CLMUL 1
#else
#define PGMIO_CRC_HAVE_CLMUL 0
#endif

#include "confkit/platform/byte_order.h"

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

uint16_t pgmio_crc16_update_table(uint16_t crc, const uint8_t* data, size_t size) {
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

// ---------------------------------------------------------------- carry-less multiplication
//
// The register after some bytes depends only on those bytes as a polynomial
// modulo the generator (x^16 + x^12 + x^5 + 1; 0x8408 is its reflection), with
// the starting register added into the first two bytes. So sixteen bytes at a
// time can be carried forward by multiplying them with a power of x modulo the
// generator, and added into the bytes they are carried to; what remains after
// the last full group is sixteen bytes that fold to the same register as all
// the bytes before them did.
//
// A group loaded as a little-endian 128-bit value has the first bit of the
// data in bit 0, i.e. the highest power in the lowest bit. Its first eight
// bytes are the upper half of the polynomial, its last eight the lower. The
// product of two such 64-bit values comes out one power too high, so the
// constant that carries the lower half forward by d bits is x^(d-1) mod G and
// the one for the upper half is x^(d+63) mod G, both reflected into 64 bits.

namespace {

// x^n mod G with the coefficient of x^k in bit 63 - k.
constexpr uint64_t reflected_power(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000u) r ^= 0x11021u;
  }
  uint64_t out = 0;
  for (unsigned k = 0; k < 16; ++k) {
    if ((r >> k) & 1u) out |= uint64_t{1} << (63 - k);
  }
  return out;
}

#if PGMIO_CRC_HAVE_CLMUL

// Carries a group forward by the distance its constants were made for.
__attribute__((target("pclmul,sse2"))) inline __m128i carry(__m128i group, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(group, k, 0x00), _mm_clmulepi64_si128(group, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) uint16_t update_clmul(uint16_t crc, const uint8_t* data,
                                                             size_t size) {
  // Low half of each constant: for the group's first eight bytes.
  const __m128i by16 = _mm_set_epi64x(static_cast<long long>(reflected_power(128 - 1)),
                                      static_cast<long long>(reflected_power(128 + 63)));
  const __m128i by64 = _mm_set_epi64x(static_cast<long long>(reflected_power(512 - 1)),
                                      static_cast<long long>(reflected_power(512 + 63)));
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(crc));
  data += 16;
  size -= 16;
  if (size >= 48) {
    // Four groups in flight, each carried 64 bytes forward a step.
    __m128i x1 = load(data);
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    data += 48;
    size -= 48;
    while (size >= 64) {
      x0 = _mm_xor_si128(carry(x0, by64), load(data));
      x1 = _mm_xor_si128(carry(x1, by64), load(data + 16));
      x2 = _mm_xor_si128(carry(x2, by64), load(data + 32));
      x3 = _mm_xor_si128(carry(x3, by64), load(data + 48));
      data += 64;
      size -= 64;
    }
    x1 = _mm_xor_si128(x1, carry(x0, by16));
    x2 = _mm_xor_si128(x2, carry(x1, by16));
    x0 = _mm_xor_si128(x3, carry(x2, by16));
  }
  while (size >= 16) {
    x0 = _mm_xor_si128(carry(x0, by16), load(data));
    data += 16;
    size -= 16;
  }
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x0);
  crc = pgmio_crc16_update_table(0, last, sizeof last);
  return pgmio_crc16_update_table(crc, data, size);
}

bool clmul_supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  }();
  return supported;
}

// The same carried forward 256 bytes at a time, with the four 16-byte groups
// of a 64-byte register multiplied at once (VPCLMULQDQ over AVX-512): four
// such registers in flight, then folded into one group as above.
__attribute__((target("vpclmulqdq,avx512f,pclmul,sse2"))) inline __m512i carry512(__m512i groups,
                                                                                  __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(groups, k, 0x00),
                          _mm512_clmulepi64_epi128(groups, k, 0x11));
}

__attribute__((target("vpclmulqdq,avx512f,pclmul,sse2"))) inline __m512i load512(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// The constants that carry a group d bytes forward, as carry() takes them.
inline __m128i by_bytes(unsigned d) {
  return _mm_set_epi64x(static_cast<long long>(reflected_power(8 * d - 1)),
                        static_cast<long long>(reflected_power(8 * d + 63)));
}

__attribute__((target("vpclmulqdq,avx512f,pclmul,sse2"))) uint16_t update_wide_clmul(
    uint16_t crc, const uint8_t* data, size_t size) {
  static const __m128i k16 = by_bytes(16), k32 = by_bytes(32), k48 = by_bytes(48), k64 = by_bytes(64),
                       k256 = by_bytes(256);
  // (The zero-masked forms of broadcast and extract: all lanes are kept, and
  // no undefined operand is involved.)
  const __m512i by64 = _mm512_maskz_broadcast_i32x4(0xFFFF, k64);
  const __m512i by256 = _mm512_maskz_broadcast_i32x4(0xFFFF, k256);
  __m512i x0 = _mm512_xor_si512(load512(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
  __m512i x1 = load512(data + 64);
  __m512i x2 = load512(data + 128);
  __m512i x3 = load512(data + 192);
  data += 256;
  size -= 256;
  while (size >= 256) {
    x0 = _mm512_xor_si512(carry512(x0, by256), load512(data));
    x1 = _mm512_xor_si512(carry512(x1, by256), load512(data + 64));
    x2 = _mm512_xor_si512(carry512(x2, by256), load512(data + 128));
    x3 = _mm512_xor_si512(carry512(x3, by256), load512(data + 192));
    data += 256;
    size -= 256;
  }
  x1 = _mm512_xor_si512(x1, carry512(x0, by64));
  x2 = _mm512_xor_si512(x2, carry512(x1, by64));
  x3 = _mm512_xor_si512(x3, carry512(x2, by64));
  // The four groups of the last register, each carried to the last one.
  __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, x3, 3);
  x = _mm_xor_si128(x, carry(_mm512_maskz_extracti32x4_epi32(0xF, x3, 0), k48));
  x = _mm_xor_si128(x, carry(_mm512_maskz_extracti32x4_epi32(0xF, x3, 1), k32));
  x = _mm_xor_si128(x, carry(_mm512_maskz_extracti32x4_epi32(0xF, x3, 2), k16));
  while (size >= 16) {
    x = _mm_xor_si128(carry(x, k16), load(data));
    data += 16;
    size -= 16;
  }
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
  crc = pgmio_crc16_update_table(0, last, sizeof last);
  return pgmio_crc16_update_table(crc, data, size);
}

bool wide_clmul_supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return clmul_supported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  }();
  return supported;
}

#else

uint16_t update_clmul(uint16_t crc, const uint8_t* data, size_t size) {
  return pgmio_crc16_update_table(crc, data, size);
}

bool clmul_supported() { return false; }

uint16_t update_wide_clmul(uint16_t crc, const uint8_t* data, size_t size) {
  return pgmio_crc16_update_table(crc, data, size);
}

bool wide_clmul_supported() { return false; }

#endif

// Below this the table is as quick.
constexpr size_t k_clmul_min_size = 32;
// From this on the wide form is quicker (and it needs 256 bytes).
constexpr size_t k_wide_clmul_min_size = 1024;

}  // namespace

bool pgmio_crc16_clmul_supported() { return clmul_supported(); }

uint16_t pgmio_crc16_update_clmul(uint16_t crc, const uint8_t* data, size_t size) {
  if (size < 16 || !clmul_supported()) return pgmio_crc16_update_table(crc, data, size);
  return update_clmul(crc, data, size);
}

uint16_t pgmio_crc16_update_wide_clmul(uint16_t crc, const uint8_t* data, size_t size) {
  if (size < 256 || !wide_clmul_supported()) return pgmio_crc16_update_clmul(crc, data, size);
  return update_wide_clmul(crc, data, size);
}

bool pgmio_crc16_wide_clmul_supported() { return wide_clmul_supported(); }

uint16_t pgmio_crc16_update(uint16_t crc, const uint8_t* data, size_t size) {
  if (size >= k_wide_clmul_min_size && wide_clmul_supported()) return update_wide_clmul(crc, data, size);
  if (size >= k_clmul_min_size && clmul_supported()) return update_clmul(crc, data, size);
  return pgmio_crc16_update_table(crc, data, size);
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

namespace {

// A linear map of the 16-bit register: column i is the image of bit i.
struct CRC_MAP {
  std::array<uint16_t, 16> column{};

  uint16_t apply(uint16_t v) const {
    uint16_t out = 0;
    for (int i = 0; v != 0; ++i, v = static_cast<uint16_t>(v >> 1))
      if (v & 1u) out = static_cast<uint16_t>(out ^ column[i]);
    return out;
  }
  // This map after the other.
  CRC_MAP after(const CRC_MAP& other) const {
    CRC_MAP m;
    for (int i = 0; i < 16; ++i) m.column[i] = apply(other.column[i]);
    return m;
  }
};

// Parts this large are folded on a thread of their own while the rest is
// read: below it the thread costs more than it gains.
constexpr uint64_t kSplitBytes = uint64_t{8} << 20;

}  // namespace

uint16_t pgmio_crc16_combine(uint16_t crc_a, uint16_t crc_b, uint64_t b_size) {
  // Folding a zero byte into the register, as a map; then that map raised to
  // the b_size-th power by squaring.
  CRC_MAP zero_byte;
  for (int i = 0; i < 16; ++i) zero_byte.column[i] = pgmio_crc16_fold_bitwise(static_cast<uint16_t>(1u << i), 0);
  uint16_t carried = crc_a;
  for (CRC_MAP power = zero_byte; b_size != 0; b_size >>= 1, power = power.after(power)) {
    if (b_size & 1u) carried = power.apply(carried);
  }
  return static_cast<uint16_t>(carried ^ crc_b);
}

bool PGMIO_CRC_IFILE::skip_bytes(uint64_t n) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (n >= 2 * kSplitBytes && cores > 1) {
    // The run is cut into parts of at least kSplitBytes (at most four). Every
    // part after the first is read and folded by a thread of its own, from
    // its place in the file, while this one reads and folds the first; the
    // registers are then combined in order and the stream moved past the run.
    const uint64_t parts = std::min<uint64_t>({4, cores, n / kSplitBytes});
    const uint64_t first = n - (parts - 1) * (n / parts);
    const uint64_t start = m_file.tell();
    struct PART {
      uint64_t at = 0, size = 0;
      uint16_t crc = 0;
      bool ok = false;
    };
    std::vector<PART> rest(static_cast<size_t>(parts - 1));
    for (size_t k = 0; k < rest.size(); ++k) {
      rest[k].size = n / parts;
      rest[k].at = start + first + k * (n / parts);
    }
    std::vector<std::thread> helpers;
    try {
      for (PART& part : rest) {
        helpers.emplace_back([this, &part] {
          std::vector<uint8_t> chunk(256 * 1024);
          uint16_t crc = 0;
          for (uint64_t done = 0; done < part.size;) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(chunk.size(), part.size - done));
            if (!m_file.read_at(part.at + done, chunk.data(), step)) return;
            crc = pgmio_crc16_update(crc, chunk.data(), step);
            done += step;
          }
          part.crc = crc;
          part.ok = true;
        });
      }
    } catch (const std::system_error&) {
      // Fewer threads than parts: the parts without one are marked failed
      // below, and the whole run is read here instead.
    }
    const bool all_started = helpers.size() == rest.size();
    const bool first_ok = all_started && skip_in_turn(first);
    for (std::thread& t : helpers) t.join();
    if (!all_started) return skip_in_turn(n);
    bool ok = first_ok;
    for (const PART& part : rest) {
      ok = ok && part.ok;
      if (ok) m_crc = pgmio_crc16_combine(m_crc, part.crc, part.size);
    }
    if (ok && m_file.seek(start + n)) return true;
    m_file.seek(m_file.size() + 1);  // past the end: the stream is failed
    return false;
  }
  return skip_in_turn(n);
}

bool PGMIO_CRC_IFILE::skip_in_turn(uint64_t n) {
  // Through one buffer of a fixed size, reused for every piece: large enough
  // for few reads, small enough to stay in the cache while it is folded.
  constexpr size_t kChunk = 256 * 1024;
  uint8_t small[4096];
  std::vector<uint8_t> large;
  uint8_t* chunk = small;
  size_t chunk_size = sizeof small;
  if (n > sizeof small) {
    large.resize(kChunk);
    chunk = large.data();
    chunk_size = kChunk;
  }
  while (n > 0) {
    const size_t step = n < chunk_size ? static_cast<size_t>(n) : chunk_size;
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
