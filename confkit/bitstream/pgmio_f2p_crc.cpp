// Frame CRCs and the configuration-RAM CRC over bit ranges that may start and
// end inside a byte; bit k of a buffer is bit (k mod 8) of byte k / 8.
//
// Each check is defined bit by bit (the *_bitwise forms below, kept as the
// reference). The forms the builder uses take whole bytes of the range at a
// time: the frame CRCs through tables derived from the bitwise step, sixteen
// bytes at a time (bytes of an unaligned range are put together from two
// neighbours), the CRAM CRC by gathering the bit each lane feeds at a byte position into one byte per
// position and folding those bytes with zlib's CRC-32. Only the bits of a
// range's last partial byte go bit by bit.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgm_bit_ops.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"

namespace {

// One bit step of a reflected CRC register: shift right, and add the
// reflected generator when the bit leaving the register differs from d.
constexpr uint32_t step(uint32_t c, uint32_t d, uint32_t poly) {
  return ((c ^ d) & 1u) ? ((c >> 1) ^ poly) : (c >> 1);
}

// Tables derived from the bit step. t[0][b] is the register b (low byte)
// after eight zero bits, so a byte x folds into register c as
// (c >> 8) ^ t[0][(c ^ x) & 0xFF]; t[k][b] is what byte b, followed by k zero
// bytes, leaves in a zero register. Folding is linear, so sixteen bytes fold
// at once: the register's bytes meet the first bytes of the group, and each
// byte of the group looks up the table of its distance from the group's end.
template <uint32_t Poly, unsigned RegisterBytes>
struct SLICE_TABLES {
  std::array<std::array<uint32_t, 256>, 16> t{};
  constexpr SLICE_TABLES() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b;
      for (int k = 0; k < 8; ++k) c = step(c, 0, Poly);
      t[0][b] = c;
    }
    for (unsigned k = 1; k < 16; ++k) {
      for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t prev = t[k - 1][b];
        t[k][b] = (prev >> 8) ^ t[0][prev & 0xFFu];
      }
    }
  }
  uint32_t fold_byte(uint32_t c, uint8_t x) const { return (c >> 8) ^ t[0][(c ^ x) & 0xFFu]; }
  uint32_t fold16(uint32_t c, const uint8_t* d) const {
    uint32_t r = 0;
    for (unsigned i = 0; i < 16; ++i) {
      const uint32_t x = i < RegisterBytes ? (d[i] ^ (c >> (8 * i))) & 0xFFu : d[i];
      r ^= t[15 - i][x];
    }
    return r;
  }
};

constexpr SLICE_TABLES<0x88u, 1> k_short_tables;
constexpr SLICE_TABLES<0xA001u, 2> k_long_tables;

// The eight bits from bit q on, as one byte (bit q in bit 0).
inline uint8_t byte_at(const uint8_t* data, uint64_t q) {
  const uint64_t i = q >> 3;
  const unsigned s = static_cast<unsigned>(q & 7u);
  if (s == 0) return data[i];
  return static_cast<uint8_t>((data[i] >> s) | (data[i + 1] << (8 - s)));
}

template <uint32_t Poly, unsigned RegisterBytes>
uint32_t fold_range(uint32_t c, const SLICE_TABLES<Poly, RegisterBytes>& tables, const uint8_t* data,
                    uint32_t first_bit, uint32_t n_bits) {
  uint64_t q = first_bit;
  const uint64_t end = q + n_bits;
  uint8_t group[16];
  if ((q & 7u) == 0) {
    const uint8_t* p = data + (q >> 3);
    for (; q + 128 <= end; q += 128, p += 16) c = tables.fold16(c, p);
    for (; q + 8 <= end; q += 8) c = tables.fold_byte(c, *p++);
  } else {
    // Bytes of an unaligned range are put together from two neighbours.
    for (; q + 128 <= end; q += 128) {
      for (unsigned i = 0; i < 16; ++i) group[i] = byte_at(data, q + 8 * i);
      c = tables.fold16(c, group);
    }
    for (; q + 8 <= end; q += 8) c = tables.fold_byte(c, byte_at(data, q));
  }
  for (; q < end; ++q) c = step(c, pgm_get_bit(data, q) ? 1u : 0u, Poly);
  return c;
}

}  // namespace

uint8_t PGMIO_F2P::calculate_short_crc_bitwise(const uint8_t* data, uint32_t first_bit,
                                               uint32_t n_bits) {
  // Reflected CRC, generator x^8 + x^4 + 1, initial value 0xFF, no final inversion.
  uint32_t c = 0xFF;
  for (uint32_t k = 0; k < n_bits; ++k) {
    c = step(c, pgm_get_bit(data, static_cast<uint64_t>(first_bit) + k) ? 1u : 0u, 0x88u);
  }
  return static_cast<uint8_t>(c);
}

uint16_t PGMIO_F2P::calculate_crg_crc_bitwise(const uint8_t* data, uint32_t first_bit,
                                              uint32_t n_bits) {
  // Reflected CRC, generator 0x8005, initial value 0xFFFF, no final inversion.
  uint32_t c = 0xFFFF;
  for (uint32_t k = 0; k < n_bits; ++k) {
    c = step(c, pgm_get_bit(data, static_cast<uint64_t>(first_bit) + k) ? 1u : 0u, 0xA001u);
  }
  return static_cast<uint16_t>(c);
}

uint8_t PGMIO_F2P::calculate_short_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits) {
  return static_cast<uint8_t>(fold_range(0xFFu, k_short_tables, data, first_bit, n_bits));
}

uint16_t PGMIO_F2P::calculate_crg_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits) {
  return static_cast<uint16_t>(fold_range(0xFFFFu, k_long_tables, data, first_bit, n_bits));
}

uint16_t PGMIO_F2P::calculate_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits,
                                  uint32_t user_family) {
  switch (user_family) {
    case 6: case 8: case 9: case 32: case 36:
      return calculate_crg_crc(data, first_bit, n_bits);
    default:
      return calculate_short_crc(data, first_bit, n_bits);
  }
}

std::vector<const PGMIO_ERAM_LOCATIONS*> PGMIO_F2P::eram_entries_of_column(uint16_t column) const {
  const PGMIO_PCF_FILE_INFO* record = nullptr;
  if (m_device == nullptr || m_device->get_pcf_info() == nullptr) {
    MSG_INTERNAL_ERROR::report("m_device->get_pcf_info() != NULL", "PGMIO", __FILE__, __LINE__);
  } else {
    record = first_record();
  }
  // The embedded-RAM blocks that cover this column, selected once per frame.
  std::vector<const PGMIO_ERAM_LOCATIONS*> selected;
  if (record == nullptr || record->get_eram_locations().empty()) {
    MSG_INTERNAL_ERROR::report("eram_locations != NULL", "PGMIO", __FILE__, __LINE__);
  } else {
    for (const auto& entry : record->get_eram_locations()) {
      if (entry.m_start_column <= column &&
          static_cast<uint32_t>(column) < static_cast<uint32_t>(entry.m_start_column) + entry.m_col_size) {
        selected.push_back(&entry);
      }
    }
  }
  return selected;
}

std::array<int64_t, 8> PGMIO_F2P::rows_above_lanes() const {
  // o[j]: the rows carried by the lanes above lane j.
  std::array<int64_t, 8> above{};
  for (int j = 0; j < 8; ++j) {
    int64_t o = 0;
    for (int k = j + 1; k < 8; ++k) {
      o += static_cast<int64_t>(m_parallel_frame_size) - m_parallel_padding_bits[k];
    }
    above[j] = o;
  }
  return above;
}

void PGMIO_F2P::calculate_crg_cram_crc_bitwise(const uint8_t* frame, uint32_t first_bit,
                                               uint16_t column, uint32_t n_bits, uint32_t& crc,
                                               uint32_t frame_bit_size) const {
  const std::vector<const PGMIO_ERAM_LOCATIONS*> selected = eram_entries_of_column(column);
  auto in_eram = [&selected](int64_t row) {
    if (row < 0) return false;
    for (const PGMIO_ERAM_LOCATIONS* e : selected) {
      const int64_t rel = row - e->m_start_row;
      if (rel < 0 || e->m_n_row == 0) continue;
      if (e->m_row_step == 0) {
        if (rel < e->m_row_size) return true;
        continue;
      }
      // Range k holds rows start + k * step to start + k * step + size - 1,
      // for k = 0 to m_n_row - 1; ranges may overlap when size exceeds step.
      // All ranges are equally long, so of the ranges that start at or before
      // the row, the last one reaches furthest: the row is in some range
      // exactly when it is in that one.
      const int64_t k = std::min<int64_t>(rel / e->m_row_step, static_cast<int64_t>(e->m_n_row) - 1);
      if (rel - k * e->m_row_step < e->m_row_size) return true;
    }
    return false;
  };
  const std::array<int64_t, 8> above = rows_above_lanes();
  const uint32_t n_bytes = (n_bits + 7) / 8;
  const int64_t f = m_frame_bits;
  uint32_t r = crc;
  for (uint32_t b = 0; b < n_bytes; ++b) {
    const bool last = (b + 1 == n_bytes);
    for (uint32_t j = 0; j < 8; ++j) {
      uint32_t d = 0;
      const bool padded_end = last && m_parallel_padding_bits[j] > 0;
      if (!padded_end && !in_eram(f - 1 - (above[j] + b))) {
        const uint64_t pos =
            static_cast<uint64_t>(first_bit) + 8ull * (m_parallel_padding_bits[j] + b) + j;
        if (pos < frame_bit_size) d = pgm_get_bit(frame, pos) ? 1u : 0u;
      }
      r = step(r, d, 0xEDB88320u);
    }
  }
  crc = r;
}

void PGMIO_F2P::calculate_crg_cram_crc(const uint8_t* frame, uint32_t first_bit, uint16_t column,
                                       uint32_t n_bits, uint32_t& crc,
                                       uint32_t frame_bit_size) const {
  const std::vector<const PGMIO_ERAM_LOCATIONS*> selected = eram_entries_of_column(column);
  const std::array<int64_t, 8> above = rows_above_lanes();
  const int64_t n_bytes = (static_cast<int64_t>(n_bits) + 7) / 8;
  const int64_t f = m_frame_bits;

  // Lane j feeds, at byte position b, the frame's bit t[j] + 8 b: bit
  // t[j] mod 8 of byte t[j] / 8 + b. Positions from `readable` on lie at or
  // beyond frame_bit_size and feed 0.
  struct LANE {
    uint64_t byte = 0;
    unsigned shift = 0;
    int64_t readable = 0;
  };
  std::array<LANE, 8> lanes{};
  bool plain = (first_bit & 7u) == 0;  // every lane reads bit j of the same byte
  for (uint32_t j = 0; j < 8; ++j) {
    const uint64_t t = static_cast<uint64_t>(first_bit) + 8ull * m_parallel_padding_bits[j] + j;
    lanes[j].byte = t >> 3;
    lanes[j].shift = static_cast<unsigned>(t & 7u);
    lanes[j].readable =
        t < frame_bit_size ? static_cast<int64_t>((static_cast<uint64_t>(frame_bit_size) - t + 7) / 8) : 0;
    lanes[j].readable = std::min(lanes[j].readable, n_bytes);
    if (lanes[j].byte != lanes[0].byte || lanes[j].readable != n_bytes) plain = false;
  }

  // The byte positions of lane j whose row lies in an embedded-RAM range of
  // this column: row = f - 1 - above[j] - b, so rows [lo, hi) are positions
  // [f - above[j] - hi, f - above[j] - lo), cut to positions of rows >= 0.
  // Range k covers m_row_size rows from m_start_row + k m_row_step, for
  // k = 0 to m_n_row - 1 (one range when the step is 0); ranges may overlap.
  auto for_each_masked = [&](uint32_t j, int64_t from, int64_t to, auto&& clear) {
    const int64_t top = f - above[j];  // positions below this carry rows >= 0
    for (const PGMIO_ERAM_LOCATIONS* e : selected) {
      if (e->m_n_row == 0) continue;
      const int64_t count = e->m_row_step == 0 ? 1 : e->m_n_row;
      const int64_t size = e->m_row_size;
      for (int64_t k = 0; k < count; ++k) {
        const int64_t lo = e->m_start_row + k * e->m_row_step;
        const int64_t b0 = std::max({top - (lo + size), from, int64_t{0}});
        const int64_t b1 = std::min({top - lo, to, top});
        if (b0 < b1) clear(b0, b1);
      }
    }
  };

  uint32_t r = crc;
  constexpr int64_t k_chunk = 4096;
  uint8_t v[k_chunk];
  for (int64_t from = 0; from < n_bytes; from += k_chunk) {
    const int64_t len = std::min(k_chunk, n_bytes - from);
    const int64_t to = from + len;
    if (plain) {
      std::memcpy(v, frame + lanes[0].byte + from, static_cast<size_t>(len));
    } else {
      std::memset(v, 0, static_cast<size_t>(len));
      for (uint32_t j = 0; j < 8; ++j) {
        const uint8_t* src = frame + lanes[j].byte;
        const unsigned shift = lanes[j].shift;
        const int64_t end = std::min(to, lanes[j].readable);
        for (int64_t b = from; b < end; ++b) {
          v[b - from] = static_cast<uint8_t>(v[b - from] | (((src[b] >> shift) & 1u) << j));
        }
      }
    }
    for (uint32_t j = 0; j < 8; ++j) {
      const uint8_t keep = static_cast<uint8_t>(~(1u << j));
      if (to == n_bytes && m_parallel_padding_bits[j] > 0) v[len - 1] &= keep;
      for_each_masked(j, from, to, [&](int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b) v[b - from] &= keep;
      });
    }
    r = ~static_cast<uint32_t>(crc32(~r & 0xFFFFFFFFu, v, static_cast<uInt>(len)));
  }
  crc = r;
}
