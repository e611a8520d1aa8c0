// Frame CRCs and the configuration-RAM CRC. All three run bit by bit over bit
// ranges that may start and end inside a byte; bit k of a buffer is bit
// (k mod 8) of byte k / 8.
#include <algorithm>
#include <array>
#include <vector>

#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"

namespace {

inline bool bit_of(const uint8_t* data, uint32_t index) {
  return ((data[index >> 3] >> (index & 7u)) & 1u) != 0;
}

}  // namespace

uint8_t PGMIO_F2P::calculate_short_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits) {
  // Reflected CRC, generator x^8 + x^4 + 1, initial value 0xFF, no final inversion.
  uint32_t c = 0xFF;
  for (uint32_t k = 0; k < n_bits; ++k) {
    const uint32_t d = bit_of(data, first_bit + k) ? 1u : 0u;
    c = ((c ^ d) & 1u) ? ((c >> 1) ^ 0x88u) : (c >> 1);
  }
  return static_cast<uint8_t>(c);
}

uint16_t PGMIO_F2P::calculate_crg_crc(const uint8_t* data, uint32_t first_bit, uint32_t n_bits) {
  // Reflected CRC, generator 0x8005, initial value 0xFFFF, no final inversion.
  uint32_t c = 0xFFFF;
  for (uint32_t k = 0; k < n_bits; ++k) {
    const uint32_t d = bit_of(data, first_bit + k) ? 1u : 0u;
    c = ((c ^ d) & 1u) ? ((c >> 1) ^ 0xA001u) : (c >> 1);
  }
  return static_cast<uint16_t>(c);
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

void PGMIO_F2P::calculate_crg_cram_crc(const uint8_t* frame, uint32_t first_bit, uint16_t column,
                                       uint32_t n_bits, uint32_t& crc,
                                       uint32_t frame_bit_size) const {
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
    const auto& list = record->get_eram_locations();
    for (const auto& entry : list) {
      if (entry.m_start_column <= column &&
          static_cast<uint32_t>(column) < static_cast<uint32_t>(entry.m_start_column) + entry.m_col_size) {
        selected.push_back(&entry);
      }
    }
  }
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

  // o[j]: the rows carried by the lanes above lane j.
  std::array<int64_t, 8> above{};
  for (int j = 0; j < 8; ++j) {
    int64_t o = 0;
    for (int k = j + 1; k < 8; ++k) {
      o += static_cast<int64_t>(m_parallel_frame_size) - m_parallel_padding_bits[k];
    }
    above[j] = o;
  }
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
        if (pos < frame_bit_size) d = bit_of(frame, static_cast<uint32_t>(pos)) ? 1u : 0u;
      }
      r = ((r ^ d) & 1u) ? ((r >> 1) ^ 0xEDB88320u) : (r >> 1);
    }
  }
  crc = r;
}
