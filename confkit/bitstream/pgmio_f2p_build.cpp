// The serial bitstream build: leading vectors (header frame, header block,
// configuration-flash-field frames), the data frames in the family's layout
// with their CRCs, the option frame and the postamble.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "confkit/core/pgm_bit_ops.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/bitstream/pgmio_f2p_image.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/byte_order.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

// Reports and returns without stopping the build, so each call site decides for itself whether to
// return, skip the entry or clamp a length. The line is passed in because __LINE__ used here would
// give this helper's own line.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// How the configuration data are cut into frames. SEQUENTIAL takes f consecutive source bits per
// frame. COLUMN takes one bit from every row. LANES does the same but spreads the rows over eight
// lanes, lane l being bit l of the frame's bytes. NONE yields no data frames.
enum class LAYOUT { SEQUENTIAL, COLUMN, LANES, NONE };

// A user family not listed here gives NONE. create_serial_bitstream then leaves its frame count at
// 0 and still emits the header frame and the postamble.
LAYOUT layout_of(uint32_t user_family) {
  switch (user_family) {
    case 1: case 16: case 17: case 18: case 19: case 20:
      return LAYOUT::SEQUENTIAL;
    case 2: case 3: case 4: case 5: case 10: case 14:
      return LAYOUT::COLUMN;
    case 6: case 8: case 9: case 32: case 36:
      return LAYOUT::LANES;
    default:
      return LAYOUT::NONE;
  }
}

std::unique_ptr<PGMIO_BIT_VECTOR> ones(uint32_t bits, PGMIO_BIT_VECTOR_TYPE type) {
  auto v = std::make_unique<PGMIO_BIT_VECTOR>(bits, true, type);
  return v;
}

// Sets every bit of the vector from `first` to its end.
void set_bits_from(PGMIO_BIT_VECTOR& v, uint32_t first) {
  uint8_t* d = v.get_base_address();
  uint32_t k = first;
  const uint32_t end = v.get_bit_size();
  // Single bits up to the next byte boundary, then whole bytes, then the rest. With first = 13 and
  // 32 bits in the vector, bits 13 to 15 are set one by one and bytes 2 and 3 are filled whole.
  // Nothing is written when first is at or past the end.
  for (; k < end && (k & 7u) != 0; ++k) pgm_set_bit(d, k);
  for (; k + 8 <= end; k += 8) d[k >> 3] = 0xFF;
  for (; k < end; ++k) pgm_set_bit(d, k);
}

// Bits pos .. pos + count - 1 (1 <= count <= 64) of a byte array of `size`
// bytes, bit k of the result holding bit pos + k. Reads no byte outside the
// array: the bits asked for must lie inside it.
uint64_t load_bits(const uint8_t* data, uint64_t size, uint64_t pos, uint32_t count) {
  const uint64_t first = pos >> 3;
  const uint32_t shift = static_cast<uint32_t>(pos & 7u);
  const uint64_t avail = std::min<uint64_t>(size - first, 9);
  uint64_t lo = 0;
  if (avail >= 8) {
    lo = le_load_u64(data + first);
  } else {
    for (uint32_t k = 0; k < avail; ++k) lo |= static_cast<uint64_t>(data[first + k]) << (8 * k);
  }
  uint64_t w = lo >> shift;
  if (shift != 0 && avail == 9) w |= static_cast<uint64_t>(data[first + 8]) << (64 - shift);
  return count == 64 ? w : w & ((uint64_t{1} << count) - 1);
}

// Frames built together by one pass over the rows (see the data-frame loop).
constexpr uint32_t k_frame_group = 64;

// Transposes a 64 x 64 bit matrix in place: afterwards bit c of a[r] is what
// bit r of a[c] was (swapping ever smaller blocks across the diagonal).
inline void transpose64(uint64_t a[64]) {
  uint64_t m = 0x00000000FFFFFFFFull;
  for (uint32_t j = 32; j != 0; j >>= 1, m ^= m << j) {
    for (uint32_t k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
  }
}

// ORs the low `count` bits of value into the bits from bit pos on.
inline void or_bits(uint8_t* data, uint64_t pos, uint64_t value, uint32_t count) {
  if (count == 0) return;
  if (count < 64) value &= (uint64_t{1} << count) - 1;
  const unsigned shift = static_cast<unsigned>(pos & 7u);
  const unsigned __int128 v = static_cast<unsigned __int128>(value) << shift;
  const uint32_t bytes = (shift + count + 7) / 8;
  uint8_t* d = data + (pos >> 3);
  for (uint32_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(d[i] | static_cast<uint8_t>(v >> (8 * i)));
}

// spread[b]: bit i of b moved to bit 0 of byte i.
struct SPREAD_TABLE {
  std::array<uint64_t, 256> t{};
  constexpr SPREAD_TABLE() {
    for (uint32_t b = 0; b < 256; ++b) {
      for (uint32_t i = 0; i < 8; ++i) t[b] |= static_cast<uint64_t>((b >> i) & 1u) << (8 * i);
    }
  }
};
constexpr SPREAD_TABLE k_spread;

// ORs the low `count` bits of value, one a byte, into bit `bit` of the bytes
// from data on.
inline void or_spread(uint8_t* data, uint32_t bit, uint64_t value, uint32_t count) {
  for (uint32_t c = 0; c < count; c += 8) {
    const uint64_t word = k_spread.t[(value >> c) & 0xFFu] << bit;
    const uint32_t n = std::min<uint32_t>(8, count - c);
    if (word == 0) continue;
    if (n == 8) {
      // Eight whole bytes: one little-endian word.
      const uint64_t old = le_load_u64(data + c);
      le_store_u64(data + c, old | word);
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) data[c + i] = static_cast<uint8_t>(data[c + i] | (word >> (8 * i)));
  }
}

constexpr uint32_t k_crg1_frame_bits = 1440;  // HY110 frame
constexpr uint32_t k_crg1_lane_bits = 180;    // HY110 lane

}  // namespace

// ---------------------------------------------------------------- entry points

void PGMIO_F2P::create_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages) {
  if (element == nullptr || element->get_bitfield() == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return;
  }
  const PGMIO_BITFIELD* bitfield = element->get_bitfield();
  // The builders below only append, so bits left from an earlier build have to go first.
  element->clear_bv_list();
  if (element->get_bv_list() == nullptr) element->init_bv_list();
  element->set_bitstream_mode(m_mode);

  // An element with stripe data gets its packets, stitched into one vector, ahead of everything
  // else. In fast parallel mode this is reported and left out, and the parallel build below still
  // runs.
  if (const MIMG_BASE* image = element->get_stripe_data(); image != nullptr) {
    if (m_mode == PGMIO_FAST_PARALLEL) {
      internal_error("m_mode != PGMIO_FAST_PARALLEL", __LINE__);
    } else {
      const auto packets = mimg_get_bitstream_packets(
          *image, bitfield->get_option_reg(), m_embedded_device_id, bitfield->get_pof_id(), true);
      std::vector<PGMIO_BIT_VECTOR> blocks;
      blocks.reserve(packets.size());
      for (const auto& p : packets) {
        blocks.emplace_back(static_cast<uint32_t>(p.size() * 8), false, PGMIO_RAW_BLOCK);
        if (!p.empty()) std::memcpy(blocks.back().get_base_address(), p.data(), p.size());
      }
      element->get_bv_list()->push_back(PGMIO_BIT_VECTOR::byte_stitch(blocks, false));
    }
  }
  if (m_mode == PGMIO_FAST_PARALLEL) {
    create_fpp_bitstream(element, messages);
  } else {
    create_serial_bitstream(element, messages);
  }
}

// Leaves crc unchanged and returns true when the setting is empty, so true does not mean that a
// value was forced.
bool PGMIO_F2P::forced_cram_crc(uint32_t& crc) {
  const std::string text = cfg_get_value("pgm_force_cram_crc");
  if (text.empty()) return true;
  std::string digits = text;
  // The prefix is dropped so that the limit of 8 counts digits only. A bare "0x" is too short to
  // be stripped and is then refused because of its x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  long long value = 0;
  // The character test comes before the parser, so signs and blanks are refused. Eight hexadecimal
  // digits are at most 0xFFFFFFFF, so the cast to 32 bits below loses nothing.
  if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
      !gen_parse_integer("0x" + digits, value)) {
    internal_error("pgm_force_cram_crc is a hexadecimal number of at most 8 digits", __LINE__);
    return false;
  }
  crc = static_cast<uint32_t>(value);
  return true;
}

// Sends the device's postamble ones in two parts, with the optional extra ones between them, so
// that the last vector holds the final 16 bits. With 136 postamble bits the order is 120 ones, the
// extras, 16 ones. With 10 bits the first part is empty and the last one holds all 10.
void PGMIO_F2P::append_postamble(PGM_CHAIN_ELEMENT* element, uint32_t option_reg,
                                 bool use_dclk) const {
  PGMIO_BIT_VECTOR_LIST& list = *element->get_bv_list();
  const uint32_t total = m_num_device_postamble_bits;
  const uint32_t q = total > 16 ? total - 16 : 0;
  if (q != 0) list.push_back(ones(q, PGMIO_POSTAMBLE));
  const DEV_DEVICE_ENUM die = m_device != nullptr ? m_device->get_die_type() : 0;
  if (use_dclk && (die == 18 || die == 19) && (option_reg & 1u) != 0) {
    list.push_back(ones(64, PGMIO_POSTAMBLE));
  }
  const int pad_bytes = cfg_get_int_value("PGM_POST_DEVICE_BITSTREAM_PAD_BYTES", 0);
  if (pad_bytes > 0) {
    // A vector's size is a 32-bit count of bits, so the product is tested in 64 bits first. The
    // largest count that passes is 536870911 bytes; a larger one is reported and no padding is
    // added.
    if (static_cast<uint64_t>(pad_bytes) * 8u > 0xFFFFFFF8u) {
      internal_error("PGM_POST_DEVICE_BITSTREAM_PAD_BYTES * 8 fits 32 bits", __LINE__);
    } else {
      list.push_back(ones(static_cast<uint32_t>(pad_bytes) * 8u, PGMIO_POSTAMBLE));
    }
  }
  if (total - q != 0) list.push_back(ones(total - q, PGMIO_POSTAMBLE));
}

void PGMIO_F2P::create_serial_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages) {
  if (element == nullptr || element->get_bitfield() == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return;
  }
  if (m_es_device) {
    create_crg1es_adjusted_bitstream(element, messages);
    return;
  }
  msg_local_vdebug("PGMIO", "Creating bitstream");
  if (element->get_bv_list() == nullptr) element->init_bv_list();
  PGMIO_BIT_VECTOR_LIST& list = *element->get_bv_list();
  const PGMIO_BITFIELD* b = element->get_bitfield();
  const uint32_t r = b->get_option_reg();
  const bool use_dclk = cfg_is_on("use_dclk", false);
  const bool rev_a = cfg_is_on("pgmio_use_fathom20k_rev_a_silicon", false);
  const uint32_t uf = user_family();
  const bool cram_on = (uf == 8 || uf == 36 || uf == 9 || uf == 32) && (r & 0x200u) == 0;
  uint32_t cram_crc = 0xFFFFFFFFu;
  const uint32_t f = m_frame_bits;
  const uint32_t frame_size = m_frame_padding_bits + f;

  // Leading vectors.
  PGMIO_BIT_VECTOR* header = nullptr;
  if (uf == 6 || uf == 8 || uf == 36) {
    list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(m_preamble_bits + frame_size, false, PGMIO_HEADER_FRAME));
    header = list.back().get();
    make_cff_frame(element);
  } else if (uf == 9 || uf == 32) {
    auto cbi = std::make_unique<PGMIO_BIT_VECTOR>((64u + 8u) * 3u + 128u + 8u, false, PGMIO_CBI_HEADER);
    make_cbi_header_frame(b, cbi->get_base_address(), 0xFFFFFFFFu);
    list.push_back(std::move(cbi));
    list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(m_preamble_bits + frame_size, false, PGMIO_HEADER_FRAME));
    header = list.back().get();
    make_cff_frame(element);
  } else {
    list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(frame_size, false, PGMIO_HEADER_FRAME));
    header = list.back().get();
  }

  // Data frames.
  const uint32_t total = b->get_bit_size();
  const LAYOUT layout = layout_of(uf);
  uint32_t n = 0;
  if (f == 0 || total % f != 0) {
    internal_error("total_data_size % m_frame_bits == 0", __LINE__);
  }
  if (f != 0 && layout != LAYOUT::NONE) n = total / f;
  const uint8_t* src = b->get_base_address();
  const uint32_t crc_len = m_n_phantom_bits + f;
  const PGMIO_PCF_FILE_INFO* record = first_record();
  const auto* s4_map = record != nullptr ? &record->get_redundancy_info().m_s4_cram_map : nullptr;

  // Byte-lane geometry: lane l carries rows o[l] .. o[l] + P - pad[l] - 1
  // counted from the last row.
  std::array<uint32_t, 8> above{};
  std::array<uint32_t, 8> lane_len{};
  if (layout == LAYOUT::LANES) {
    for (int l = 0; l < 8; ++l) {
      lane_len[l] = m_parallel_frame_size > m_parallel_padding_bits[l]
                        ? m_parallel_frame_size - m_parallel_padding_bits[l] : 0;
    }
    for (int l = 0; l < 8; ++l) {
      uint32_t o = 0;
      for (int k = l + 1; k < 8; ++k) o += lane_len[k];
      above[l] = o;
    }
  }

  // In the column and lane layouts frame i takes the source bit
  // (f - row) * n - i - 1 of every row, so frames i0 .. i0 + 63 take 64
  // consecutive source bits of each row. Filling the frames in groups reads
  // each row's bits with one load instead of one strided read per bit and
  // frame; the group's frames then run one by one through the CRC steps.
  const uint64_t src_bytes = (static_cast<uint64_t>(total) + 7) / 8;
  std::array<std::unique_ptr<PGMIO_BIT_VECTOR>, k_frame_group> group;
  std::array<uint8_t*, k_frame_group> group_data{};
  for (uint32_t i0 = 0; i0 < n; i0 += k_frame_group) {
    const uint32_t count = std::min(k_frame_group, n - i0);
    for (uint32_t g = 0; g < count; ++g) {
      group[g] = std::make_unique<PGMIO_BIT_VECTOR>(frame_size, false, PGMIO_CORE_FRAME);
      group_data[g] = group[g]->get_base_address();
    }
    // Row `row`'s bits for frames i0 + count - 1 .. i0, lowest first.
    auto window = [&](uint32_t row) {
      return load_bits(src, src_bytes, static_cast<uint64_t>(f - row) * n - i0 - count, count);
    };
    switch (layout) {
      case LAYOUT::SEQUENTIAL:
        for (uint32_t g = 0; g < count; ++g) {
          PGMIO_BIT_VECTOR::bit_set(src, (n - 1 - (i0 + g)) * f, group_data[g], 1, f);
        }
        break;
      case LAYOUT::COLUMN:
        // Rows j0 .. j0 + 63 of the group's frames at once: the rows' windows
        // transposed give each frame its 64 bits, for frame bits j0 + 1 on.
        for (uint32_t j0 = 0; j0 < f; j0 += 64) {
          const uint32_t rows = std::min<uint32_t>(64, f - j0);
          uint64_t block[64] = {};
          for (uint32_t r = 0; r < rows; ++r) block[r] = window(j0 + r);
          transpose64(block);
          for (uint32_t k = 0; k < count; ++k) or_bits(group_data[count - 1 - k], j0 + 1ull, block[k], rows);
        }
        break;
      case LAYOUT::LANES:
        // Lane l's positions u0 .. u0 + 63 at once: position u is bit l of
        // frame byte pad[l] + 1 + u and carries row (o + u) mod F.
        for (uint32_t l = 0; l < 8; ++l) {
          const uint64_t byte0 = m_parallel_padding_bits[l] + 1ull;
          uint32_t row = above[l] % f;  // (o + u) mod F, advanced with u
          for (uint32_t u0 = 0; u0 < lane_len[l]; u0 += 64) {
            const uint32_t positions = std::min<uint32_t>(64, lane_len[l] - u0);
            uint64_t block[64] = {};
            for (uint32_t r = 0; r < positions; ++r) {
              block[r] = window(row);
              if (++row == f) row = 0;
            }
            transpose64(block);
            for (uint32_t k = 0; k < count; ++k) {
              or_spread(group_data[count - 1 - k] + byte0 + u0, l, block[k], positions);
            }
          }
        }
        break;
      case LAYOUT::NONE:
        break;
    }

    for (uint32_t g = 0; g < count; ++g) {
      const uint32_t i = i0 + g;
      const uint32_t column = n - 1 - i;
      std::unique_ptr<PGMIO_BIT_VECTOR> frame = std::move(group[g]);
      if (layout == LAYOUT::COLUMN && rev_a && i == 1490 && !list.empty() &&
          list.back()->get_type() == PGMIO_CORE_FRAME) {
        // The frame's data bits are added to the frame before it.
        std::unique_ptr<PGMIO_BIT_VECTOR> reused = std::move(list.back());
        list.pop_back();
        const uint32_t bytes = std::min(reused->get_byte_size(), frame->get_byte_size());
        uint8_t* to = reused->get_base_address();
        const uint8_t* from = frame->get_base_address();
        for (uint32_t k = 0; k < bytes; ++k) to[k] = static_cast<uint8_t>(to[k] | from[k]);
        frame = std::move(reused);
      }
      uint8_t* d = frame->get_base_address();

      const std::vector<PGMIO_S4_II_STAGE>* red =
          (uf == 6 && s4_map != nullptr) ? engage_s4_red(s4_map, static_cast<uint16_t>(column)) : nullptr;
      if (red != nullptr) {
        PGMIO_BIT_VECTOR out(2 * frame_size - m_crc_bits - m_start_bits, false, PGMIO_CORE_FRAME);
        create_s4_red_frame(b, *red, *frame, out);
        const uint16_t c = calculate_crc(out.get_base_address(), m_start_bits, 2 * crc_len, uf);
        const uint32_t at = m_start_bits + 2 * crc_len;
        for (uint32_t k = 0; k < m_crc_bits && at + k < out.get_bit_size(); ++k) {
          pgm_put_bit(out.get_base_address(), at + k, ((c >> k) & 1u) != 0);
        }
        set_bits_from(out, at + m_crc_bits);
        out.set_padding(m_frame_padding_bits - m_start_bits - m_crc_bits - m_n_phantom_bits);
        list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(std::move(out)));
        continue;
      }
      const uint16_t c = calculate_crc(d, m_start_bits, crc_len, uf);
      if (cram_on) {
        calculate_crg_cram_crc(d, m_start_bits, static_cast<uint16_t>(column), crc_len, cram_crc,
                               frame->get_bit_size());
      }
      const uint32_t at = m_start_bits + crc_len;
      for (uint32_t k = 0; k < m_crc_bits; ++k) pgm_put_bit(d, at + k, ((c >> k) & 1u) != 0);
      set_bits_from(*frame, at + m_crc_bits);
      frame->set_padding(m_frame_padding_bits - m_start_bits - m_crc_bits - m_n_phantom_bits);
      list.push_back(std::move(frame));
    }
  }

  if (cram_on) forced_cram_crc(cram_crc);
  make_option_frame(header, element, 0xFFFFFFFFu, cram_crc);
  if (messages != nullptr && cram_on) {
    char text[32];
    std::snprintf(text, sizeof text, "CRAM CRC = 0x%08X", cram_crc);
    messages->push_back(text);
  }
  append_postamble(element, r, use_dclk);
}

// ---------------------------------------------------------------- option data

bool PGMIO_F2P::copy_option_data(uint8_t* frame, const uint8_t* bits, uint32_t src_offset,
                                 uint32_t addr, uint8_t mask, uint32_t count) {
  if (count > 32) {
    internal_error("count <= 32", __LINE__);
    return false;
  }
  // With this mask addr counts bits, with a single-bit mask it counts bytes. Neither form checks
  // addr against the frame, so make_option_frame and make_cbi_header_frame test option_fits first.
  if (mask == 0xFF) {
    for (uint32_t k = 0; k < count; ++k) pgm_put_bit(frame, static_cast<uint64_t>(addr) + k, pgm_get_bit(bits, src_offset + k));
    return true;
  }
  switch (mask) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128:
      // Mask 4 with addr 10 and count 3 writes bit 2 of bytes 10, 11 and 12. The bit is cleared as
      // well as set, so an earlier value does not show through.
      for (uint32_t k = 0; k < count; ++k) {
        uint8_t& byte = frame[static_cast<uint64_t>(addr) + k];
        byte = static_cast<uint8_t>(pgm_get_bit(bits, src_offset + k) ? (byte | mask) : (byte & ~mask));
      }
      return true;
    default:
      internal_error("illegal mask", __LINE__);
      return false;
  }
}

bool PGMIO_F2P::copy_option_data(uint8_t* frame, const uint8_t* bits, uint32_t addr, uint8_t mask,
                                 uint32_t count) {
  return copy_option_data(frame, bits, 0, addr, mask, count);
}

bool PGMIO_F2P::copy_option_data(uint8_t* frame, uint32_t value, uint32_t addr, uint8_t mask,
                                 uint32_t count) {
  // The value is split by shifts, lowest byte first, so that bit k of the array is bit k of the
  // value whatever the byte order of the host.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  if (count > 32) {
    internal_error("count <= 32", __LINE__);
    return false;
  }
  return copy_option_data(frame, bytes, 0, addr, mask, count);
}

namespace {

// Whether an option entry's bits lie inside a frame of frame_bits bits.
bool option_fits(const PGMIO_PCF_OPTIONS& o, uint64_t size, uint32_t frame_bits) {
  // Refused before the cast below, which would turn a negative address into a huge one.
  if (o.m_addr < 0) return false;
  const uint64_t addr = static_cast<uint64_t>(o.m_addr);
  // For a frame of 1600 bits, a size of 8 fits up to bit address 1592 with mask 0xFF, but only up
  // to byte address 192 with a single-bit mask, because each value bit then takes up a whole frame
  // byte.
  if (o.m_mask == 0xFF) return addr + size <= frame_bits;
  return (addr + size) * 8u <= frame_bits;
}

// An entry without default data counts as 0.
uint8_t first_default_byte(const PGMIO_PCF_OPTIONS& o) {
  return o.m_default_data.empty() ? 0 : o.m_default_data.front();
}

// Writes `size` bits (any number) of a byte array from bit src_offset, in
// pieces of at most 32; bits past the array's end read as 0.
void write_array(uint8_t* frame, const std::vector<uint8_t>& bytes, uint32_t src_offset,
                 uint32_t addr, uint8_t mask, uint32_t size) {
  std::vector<uint8_t> padded(bytes);
  // Zeros are added so that reads past the given bytes stay inside the copy. Offset 32 with size
  // 64 needs 12 bytes, and the copy gets at least 13.
  padded.resize(std::max<size_t>(padded.size(), (static_cast<size_t>(src_offset) + size + 7) / 8 + 1), 0);
  for (uint32_t done = 0; done < size;) {
    // copy_option_data refuses more than 32 bits, so 70 bits go as 32, 32 and 6.
    const uint32_t piece = std::min<uint32_t>(32, size - done);
    // A bit-serial write advances by bits, a single-bit-mask write by bytes:
    // either way the next piece starts `done` positions on.
    PGMIO_F2P::copy_option_data(frame, padded.data(), src_offset + done, addr + done, mask, piece);
    done += piece;
  }
}

// Writes a 32-bit number at an entry's address with its mask and size; an
// entry wider than 32 bits takes zeros beyond the number's 32 bits.
void write_value(uint8_t* frame, uint32_t value, const PGMIO_PCF_OPTIONS& o) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  write_array(frame, std::vector<uint8_t>(bytes, bytes + 4), 0, static_cast<uint32_t>(o.m_addr), o.m_mask, o.m_size);
}

// Writes a flag over an entry's whole width: every bit one ("all ones") or
// every bit zero, however wide the entry is.
void write_flag(uint8_t* frame, bool ones, const PGMIO_PCF_OPTIONS& o) {
  const std::vector<uint8_t> fill((static_cast<size_t>(o.m_size) + 7) / 8, ones ? 0xFF : 0x00);
  write_array(frame, fill, 0, static_cast<uint32_t>(o.m_addr), o.m_mask, o.m_size);
}

// Either all ones over the entry, or the entry's first default byte as a number.
void write_flag_or_default(uint8_t* frame, bool ones, const PGMIO_PCF_OPTIONS& o) {
  if (ones) {
    write_flag(frame, true, o);
  } else {
    write_value(frame, first_default_byte(o), o);
  }
}

// Shifting a 32-bit value by 32 or more is undefined in C++. Returning 0 lets a field spread over
// several entries run past the value's end as zeros.
uint32_t shifted(uint32_t value, uint32_t by) { return by >= 32 ? 0u : value >> by; }

}  // namespace

void PGMIO_F2P::make_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element,
                                  uint32_t count_value, uint32_t cram_crc) const {
  msg_local_vdebug("PGMIO", "creating OPTION frame");
  if (frame == nullptr || element == nullptr || element->get_bitfield() == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return;
  }
  PGMIO_BITFIELD* b = element->get_bitfield();
  const bool use_dclk = cfg_is_on("use_dclk", false);
  const bool clkusr = cfg_is_on("use_clkusr_during_programming", false);
  const bool condone = cfg_is_on("ignore_condone_checks", true);
  const bool cds = cfg_is_on("ignore_cds_id_check", false);
  uint32_t r = b->get_option_reg();
  uint32_t u = b->get_jtag_user_code();
  const DEV_DEVICE_ENUM die = m_device != nullptr ? m_device->get_die_type() : 0;
  const uint32_t uf = user_family();

  if (use_dclk && (die == 18 || die == 19) && (r & 1u) != 0) r &= ~0x100u;
  if ((r & 1u) == 0 && m_create_pgm_bitstream && !clkusr) {
    pgmio_report(WPGMIO_CANT_USE_CLKUSR_IN_PGMR());
    r |= 1u;
  }
  if (uf == 1 || (uf >= 16 && uf <= 19)) u |= 0x80u;

  const PGMIO_PCF_FILE_INFO* record = first_record();
  if (record == nullptr) {
    internal_error("option_list != NULL", __LINE__);
    return;
  }
  uint8_t* d = frame->get_base_address();
  const uint32_t frame_bits = frame->get_bit_size();
  uint32_t bits52 = 0, bits67 = 0, bits73 = 0, not_crc = 0;
  const PGMIO_PCF_OPTIONS* crc_entry = nullptr;
  const bool cmp = b->is_on_chip_cmp();
  const uint8_t* counter = element->get_aes_counter();
  const bool encrypted = element->is_encrypted();

  for (const PGMIO_PCF_OPTIONS& o : record->get_options_list()) {
    const uint32_t id = static_cast<uint32_t>(o.m_option);
    if (id < 47 || id > 81) continue;
    if (id == 71) continue;
    if (id == 74) {
      if (o.m_addr < 0 || o.m_addr % 8 != 0) internal_error("(crc_addr % 8) == 0", __LINE__);
      crc_entry = &o;
      continue;
    }
    if (id == 75) {
      if (o.m_addr < 0) continue;
      const uint8_t v = first_default_byte(o);
      for (uint32_t k = static_cast<uint32_t>(o.m_addr); k < frame_bits; ++k) {
        pgm_put_bit(d, k, ((v >> ((k - o.m_addr) % 8)) & 1u) != 0);
      }
      continue;
    }
    if (!option_fits(o, o.m_size, frame_bits)) {
      internal_error("option address within the frame", __LINE__);
      continue;
    }
    switch (id) {
      case 47: write_flag(d, !cmp, o); break;
      case 48: case 49:
        write_flag_or_default(d, m_create_pgm_bitstream || (condone && m_mode == PGMIO_ACTIVE_SERIAL && cmp), o);
        break;
      case 50:
        write_flag_or_default(d, m_create_pgm_bitstream || cds, o);
        break;
      case 51:
        write_array(d, o.m_default_data, 0, static_cast<uint32_t>(o.m_addr), o.m_mask, o.m_size);
        break;
      case 52:
        write_value(d, shifted(m_create_pgm_bitstream ? 0u : count_value, bits52), o);
        bits52 += o.m_size;
        break;
      case 53: write_value(d, shifted(r, o.m_position), o); break;
      case 54: case 55: case 56: case 57: case 58: case 59: case 61: case 62:
      case 78: case 79: case 80: case 81: case 60:
        if (o.m_position == 0xFFFF) {
          internal_error("(*list_iter)->m_position != 0xffff", __LINE__);
          break;
        }
        write_flag(d, !(id == 60 && (die == 69 || die == 74)) && (shifted(r, o.m_position) & 1u) != 0, o);
        break;
      case 63: write_value(d, b->get_pof_id(), o); break;
      case 64: write_value(d, m_device_id, o); break;
      case 65: write_value(d, cram_crc, o); break;
      case 66: write_value(d, r >> 16, o); break;
      case 67:
        write_value(d, shifted(u, bits67), o);
        bits67 += o.m_size;
        break;
      case 68:
        write_flag(d, false, o);
        not_crc += o.m_size;
        break;
      case 69:
        if (o.m_addr % 8 != 0 || o.m_size % 8 != 0) {
          internal_error("((m_addr % 8) == 0) && ((m_size % 8) == 0)", __LINE__);
          break;
        }
        std::memset(d + o.m_addr / 8, 0xFF, o.m_size / 8);
        not_crc += o.m_size;
        break;
      case 70: case 76: case 77: write_value(d, first_default_byte(o), o); break;
      case 72: write_flag(d, !encrypted, o); break;
      case 73:
        if (encrypted && counter != nullptr) {
          write_array(d, std::vector<uint8_t>(counter, counter + 8), bits73,
                      static_cast<uint32_t>(o.m_addr), o.m_mask, o.m_size);
        } else {
          write_flag(d, true, o);
        }
        bits73 += o.m_size;
        break;
      default:
        break;
    }
  }

  if (crc_entry != nullptr && crc_entry->m_addr >= 0) {
    if (not_crc % 8 != 0) internal_error("(n_bits_not_part_of_crc % 8) == 0", __LINE__);
    const uint32_t at = static_cast<uint32_t>(crc_entry->m_addr);
    if (at < not_crc || !option_fits(*crc_entry, crc_entry->m_size, frame_bits)) {
      internal_error("option address within the frame", __LINE__);
      return;
    }
    const uint16_t c = calculate_crc(d, not_crc, at - not_crc, uf);
    write_value(d, c, *crc_entry);
  }
}

void PGMIO_F2P::make_cbi_header_frame(const PGMIO_BITFIELD* bitfield, uint8_t* header,
                                      uint32_t count_value) const {
  msg_local_vdebug("PGMIO", "creating CBI header frame");
  const PGMIO_PCF_FILE_INFO* record = first_record();
  if (record == nullptr || bitfield == nullptr || header == nullptr) {
    internal_error("option_list != NULL", __LINE__);
    return;
  }
  const uint32_t header_bits = (64u + 8u) * 3u + 128u + 8u;
  const bool condone = cfg_is_on("ignore_condone_checks", true);
  const bool cds = cfg_is_on("ignore_cds_id_check", false);
  const bool cmp = bitfield->is_on_chip_cmp();
  uint32_t total = 0, skip_end = 0, bits43 = 0;
  for (const PGMIO_PCF_OPTIONS& o : record->get_options_list()) {
    const uint32_t id = static_cast<uint32_t>(o.m_option);
    if (id < 37 || id > 46) continue;
    if (!option_fits(o, o.m_size, header_bits)) {
      internal_error("option address within the frame", __LINE__);
      continue;
    }
    switch (id) {
      case 37:
        if (o.m_addr % 8 != 0 || o.m_size % 8 != 0) {
          internal_error("((m_addr % 8) == 0) && ((m_size % 8) == 0)", __LINE__);
          break;
        }
        std::memset(header + o.m_addr / 8, 0xFF, o.m_size / 8);
        skip_end = static_cast<uint32_t>(o.m_addr + o.m_size) / 8;
        continue;
      case 38: write_flag(header, !cmp, o); break;
      case 39: case 40:
        write_flag_or_default(header, m_create_pgm_bitstream || (condone && m_mode == PGMIO_ACTIVE_SERIAL && cmp), o);
        break;
      case 41: write_flag_or_default(header, cds, o); break;
      case 44: write_value(header, first_default_byte(o), o); break;
      case 42: case 46:
        write_array(header, o.m_default_data, 0, static_cast<uint32_t>(o.m_addr), o.m_mask, o.m_size);
        break;
      case 43:
        write_value(header, shifted(m_create_pgm_bitstream ? 0u : count_value, bits43), o);
        bits43 += o.m_size;
        break;
      case 45:
        write_value(header, first_default_byte(o), o);
        continue;  // not an option bit
      default:
        continue;
    }
    total += o.m_size;
  }
  if (total % 8 != 0) {
    internal_error("(n_total_option_bits % 8) == 0", __LINE__);
    return;
  }
  const uint32_t n = total / 8;
  if (skip_end + 3 * n > header_bits / 8) {
    internal_error("option block stands three times in the header", __LINE__);
    return;
  }
  std::memmove(header + skip_end + n, header + skip_end, n);
  std::memmove(header + skip_end + 2 * n, header + skip_end, n);
}

// ---------------------------------------------------------------- CFF frames

void PGMIO_F2P::append_cff_frames(PGM_CHAIN_ELEMENT* element, const std::array<uint32_t, 8>& lane_bits,
                                  uint32_t n_frames, const std::array<uint32_t, 8>& lane_start,
                                  uint32_t crc_bits) const {
  const PGMIO_BITFIELD* b = element->get_bitfield();
  const uint32_t p = m_parallel_frame_size;
  const uint32_t lane_buffer_bits = n_frames * p;
  std::array<std::vector<uint8_t>, 8> lanes;
  for (auto& lane : lanes) lane.assign((lane_buffer_bits + 7) / 8, 0);
  const uint8_t* cff = b->get_cff_base_address();
  // Without a CFF area every lane that should have bits is reported and stays zero.
  const uint64_t cff_bits = cff != nullptr ? b->get_cff_bit_size() : 0;
  uint64_t offset = 0;
  // The lanes lie one after another in the CFF area with lane 7 first, so the offset has to be
  // built up from lane 7 downwards.
  for (int l = 7; l >= 0; --l) {
    uint32_t len = lane_bits[l];
    if (offset + len > cff_bits) {
      internal_error("cff lanes within the bitfield's CFF area", __LINE__);
      len = offset < cff_bits ? static_cast<uint32_t>(cff_bits - offset) : 0;
    }
    if (static_cast<uint64_t>(lane_start[l]) + len > lane_buffer_bits) {
      internal_error("max_dras_length <= n_frames*m_parallel_frame_size", __LINE__);
      len = lane_start[l] < lane_buffer_bits ? lane_buffer_bits - lane_start[l] : 0;
    }
    if (len != 0) {
      PGMIO_BIT_VECTOR::bit_copy(cff, static_cast<uint32_t>(offset), lanes[l].data(), lane_start[l], len);
    }
    // Advances by the full length even when the copy was cut short, so that the lanes after it are
    // still read from their own places.
    offset += lane_bits[l];
  }
  const uint32_t frame_bytes = (m_frame_padding_bits + m_frame_bits + 7) / 8;
  std::vector<uint8_t> work(std::max<uint32_t>(frame_bytes, p + 3), 0);
  PGMIO_BIT_VECTOR_LIST& list = *element->get_bv_list();
  for (uint32_t fr = 0; fr < n_frames; ++fr) {
    std::fill(work.begin(), work.end(), 0);
    // Turns the eight lanes into bytes: bit l of byte u + 1 is bit fr * p + u of lane l. With p =
    // 200, frame 1 and u = 5 it is lane bit 205. Byte 0 stays zero.
    for (uint32_t u = 0; u < p; ++u) {
      uint8_t v = 0;
      const uint32_t bit = fr * p + u;
      for (uint32_t l = 0; l < 8; ++l) {
        if (pgm_get_bit(lanes[l].data(), bit)) v = static_cast<uint8_t>(v | (1u << l));
      }
      work[u + 1] = v;
    }
    // The CRC is taken over the frame before its bytes are repeated, starting after byte 0.
    const uint16_t c = calculate_crc(work.data(), 8, crc_bits, user_family());
    auto out = std::make_unique<PGMIO_BIT_VECTOR>(4 * (m_frame_padding_bits + m_frame_bits), false, PGMIO_CFF_FRAME);
    uint8_t* o = out->get_base_address();
    const uint32_t out_bytes = out->get_byte_size();
    for (uint32_t u = 0; u < p && 4 * u + 7 < out_bytes; ++u) {
      // Each byte is sent four times, byte j of the work frame landing at 4 * j.
      std::memset(o + 4 * u + 4, work[u + 1], 4);
    }
    // The first byte after the data. With p = 200 the data end at byte 803 and the CRC takes bytes
    // 804 to 811, its low byte four times and then its high byte four times.
    const uint32_t crc_at = 4 * p + 4;
    if (crc_at + 8 <= out_bytes) {
      std::memset(o + crc_at, static_cast<uint8_t>(c), 4);
      std::memset(o + crc_at + 4, static_cast<uint8_t>(c >> 8), 4);
    } else {
      internal_error("CFF frame holds its CRC", __LINE__);
    }
    list.push_back(std::move(out));
  }
}

void PGMIO_F2P::make_cff_frame(PGM_CHAIN_ELEMENT* element) const {
  msg_local_vdebug("PGMIO", "creating CFF frame");
  if (element == nullptr || element->get_bitfield() == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return;
  }
  const uint32_t p = m_parallel_frame_size;
  if (p == 0) {
    internal_error("m_parallel_frame_size != 0", __LINE__);
    return;
  }
  uint32_t m = *std::max_element(m_crag_cff_bits.begin(), m_crag_cff_bits.end());
  // Keeps at least 4 free bits per lane at the end of the last frame. With p = 200 and a longest
  // lane of 1198, only 2 would be left, so m becomes 1202 and a seventh frame is used.
  if (p - (m % p) < 4) {
    msg_local_vdebug("PGMIO", "adding extra frame in CFF");
    m += 4;
  }
  // One more than the full frames in m, even when m is a multiple of p, so the last frame has room
  // left in each lane.
  const uint32_t n = (p + m) / p;
  if (m > n * p) internal_error("max_dras_length <= n_frames*m_parallel_frame_size", __LINE__);
  std::array<uint32_t, 8> start{};
  // Shorter lanes start later, so that all eight end at bit m.
  for (int l = 0; l < 8; ++l) start[l] = m >= m_crag_cff_bits[l] ? m - m_crag_cff_bits[l] : 0;
  append_cff_frames(element, m_crag_cff_bits, n, start, m_n_phantom_bits + m_frame_bits);
}

// ---------------------------------------------------------------- row redundancy

const std::vector<PGMIO_S4_II_STAGE>* PGMIO_F2P::engage_s4_red(
    const std::map<uint16_t, std::vector<PGMIO_S4_II_STAGE>>* s4_map, uint16_t column) const {
  if (s4_map == nullptr) {
    internal_error("s4_map != NULL", __LINE__);
    return nullptr;
  }
  if (user_family() != 6) return nullptr;
  const auto it = s4_map->find(column);
  // A column with an empty list is treated like a column that is not in the map.
  if (it == s4_map->end() || it->second.empty()) return nullptr;
  // Points into the caller's map and is good only as long as the map is unchanged.
  return &it->second;
}

// Returns the four-bit code for one set bit of a pair. The first entry whose configuration bit is
// set decides: bits 2 and 3 hold the distance modulo 4, bit 1 the direction and bit 0 is one.
// Distance 2 upwards gives 11, distance 5 downwards gives 5. If no entry is set the result is code
// * 4.
uint32_t PGMIO_F2P::s4_encoding(const PGMIO_BITFIELD* bitfield,
                                const std::vector<PGMIO_S4_I_STAGE_ADDR>& first_stage,
                                uint32_t code) const {
  const uint64_t size = bitfield->get_bit_size();
  const uint64_t n = m_frame_bits != 0 ? size / m_frame_bits : 0;
  for (const PGMIO_S4_I_STAGE_ADDR& e : first_stage) {
    // Rows lie one after another, with one bit per column. An entry that points outside the data
    // is passed over.
    const uint64_t index = static_cast<uint64_t>(e.m_y_cord) * n + e.m_x_cord;
    if (index < size && pgm_get_bit(bitfield->get_base_address(), index)) {
      return (e.m_dist % 4u) * 4u + (e.m_dir_up ? 3u : 1u);
    }
  }
  return code * 4u;
}

uint64_t PGMIO_F2P::fit_redundancy_pairs(PGM_DEVICE* device, PGMIO_BITFIELD& bitfield) {
  if (device == nullptr || device->get_user_family_type() != 6 || device->get_pcf_info() == nullptr) return 0;
  const PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_first(device->get_pcf());
  if (record == nullptr) return 0;
  const auto& map = record->get_redundancy_info().m_s4_cram_map;
  const PGMIO_F2P_CONSTANTS& c = record->get_f2p_constants();
  const uint64_t f = c.m_frame_bits, p = c.m_parallel_frame_size;
  if (map.empty() || f == 0) return 0;
  const uint64_t n = bitfield.get_bit_size() / f;
  uint8_t* data = bitfield.get_base_address();
  uint64_t cleared = 0;
  for (const auto& entry : map) {
    // A named copy, not a structured binding: the lambda below captures it.
    const auto column = entry.first;
    if (entry.second.empty() || column >= n) continue;
    for (uint32_t l = 0; l < 8; ++l) {
      // Lane l's position u is frame byte pad + 1 + u, which carries row
      // F - 1 - (o + u) mod F of the frame's column (o: the positions of the
      // lanes above l).
      uint64_t o = 0;
      for (uint32_t k = l + 1; k < 8; ++k) o += p - c.m_parallel_padding_bits[k];
      const int64_t pad = c.m_parallel_padding_bits[l];
      const int64_t len = static_cast<int64_t>(p) - pad;
      auto bit_of_position = [&](int64_t u) {
        return (f - 1 - (o + static_cast<uint64_t>(u)) % f) * n + column;
      };
      // Pair q is frame bytes 1 + 2q and 2 + 2q; a padded lane's first pair
      // is never read, and a position in the padding is 0.
      for (int64_t q = pad > 0 ? 1 : 0; q < static_cast<int64_t>(p / 2); ++q) {
        const int64_t u1 = 2 * q - pad, u2 = u1 + 1;
        if (u1 < 0 || u2 >= len) continue;
        const uint64_t first = bit_of_position(u1), second = bit_of_position(u2);
        if (pgm_get_bit(data, first) && pgm_get_bit(data, second)) {
          pgm_put_bit(data, second, false);
          ++cleared;
        }
      }
    }
  }
  return cleared;
}

// Recodes a finished lane frame so that every two bits of a lane become four, which is why the
// output is about twice as long. It writes no CRC; the caller adds that afterwards.
void PGMIO_F2P::create_s4_red_frame(const PGMIO_BITFIELD* bitfield,
                                    const std::vector<PGMIO_S4_II_STAGE>& list,
                                    const PGMIO_BIT_VECTOR& frame, PGMIO_BIT_VECTOR& output) const {
  if (frame.get_bit_size() % 8 != 0) internal_error("(bit_vector->get_bit_size() % 8) == 0", __LINE__);
  std::vector<const std::vector<PGMIO_S4_I_STAGE_ADDR>*> table(m_frame_bits, nullptr);
  for (const PGMIO_S4_II_STAGE& e : list) {
    if (e.m_y_cord >= m_frame_bits) {
      internal_error("(*iter)->m_y_cord < m_frame_bits", __LINE__);
      continue;
    }
    // If two entries name the same row, the later one counts.
    table[e.m_y_cord] = &e.m_first_stage_mux_list;
  }
  const uint32_t p = m_parallel_frame_size;
  // The lanes are read in pairs of bits, so an odd length cannot be coded and the output stays as
  // it was passed in.
  if (p % 2 != 0) {
    internal_error("(m_parallel_frame_size % 2) == 0", __LINE__);
    return;
  }
  const uint8_t* v = frame.get_base_address();
  const uint32_t v_bytes = frame.get_byte_size();
  uint8_t* out = output.get_base_address();
  const uint32_t out_bytes = output.get_byte_size();
  if (out_bytes == 0) return;
  out[0] = 0xFF;
  // The row is signed because it counts downwards and may fall below zero. Rows outside the table
  // and rows with an empty list both give null, so the fixed codes are used.
  auto entry = [&table](int64_t row) -> const std::vector<PGMIO_S4_I_STAGE_ADDR>* {
    if (row < 0 || row >= static_cast<int64_t>(table.size())) return nullptr;
    const auto* e = table[static_cast<size_t>(row)];
    return (e != nullptr && !e->empty()) ? e : nullptr;
  };
  int64_t lanes_through = 0;
  bool pair_reported = false;  // one report per frame is enough
  for (uint32_t l = 0; l < 8; ++l) {
    lanes_through += static_cast<int64_t>(p) - m_parallel_padding_bits[l];
    // The lane's first bit belongs to its highest row, and each pair moves two rows down. The
    // running sum starts at lane 0, which holds the lowest rows.
    int64_t row = lanes_through - 1;
    for (uint32_t pair = 0; pair < p / 2; ++pair) {
      // The first pair of a padded lane stands for the padding: it is coded as 0 and uses up no
      // rows, which fits a padding of 2 bits.
      const bool forced = m_parallel_padding_bits[l] > 0 && pair == 0;
      uint32_t two = 0;
      if (!forced) {
        const uint32_t b1 = 1 + 2 * pair, b2 = 2 + 2 * pair;
        if (b1 < v_bytes) two |= (v[b1] >> l) & 1u;
        if (b2 < v_bytes) two |= ((v[b2] >> l) & 1u) << 1;
      }
      uint32_t code = 0;
      // At most one bit of a pair may be set. A pair with both set is reported once per frame and
      // coded as 0.
      if (two == 3) {
        if (!pair_reported) internal_error("two_bit_value != 0x03", __LINE__);
        pair_reported = true;
      } else if (two == 1) {
        const auto* e = entry(row);
        // The fixed code 8 equals what s4_encoding returns for 2 when no entry is set. In the same
        // way 4 goes with 1 for the other bit of the pair.
        code = e != nullptr ? s4_encoding(bitfield, *e, 2) : 8;
      } else if (two == 2) {
        const auto* e = entry(row - 1);
        code = e != nullptr ? s4_encoding(bitfield, *e, 1) : 4;
      }
      for (uint32_t j = 0; j < 4; ++j) {
        // Pair 0 fills bytes 1 to 4 and pair 3 bytes 13 to 16, in bit l only. Byte 0 keeps the
        // ones written above.
        const uint32_t byte = 1 + 4 * pair + j;
        if (byte < out_bytes && ((code >> j) & 1u)) out[byte] = static_cast<uint8_t>(out[byte] | (1u << l));
      }
      if (!forced) row -= 2;
    }
  }
}

// ---------------------------------------------------------------- engineering sample

void PGMIO_F2P::create_crg1es_adjusted_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages) {
  msg_local_vdebug("PGMIO", "Creating halyard bitstream");
  PGM_DEVICE* hy125 = PGM_DEVICE_INDEX::lookup_device("hy125");
  if (hy125 == nullptr) {
    internal_error("hy125 device != NULL", __LINE__);
    return;
  }
  // A separate builder, so that the frame sizes come from the HY125. The settings of this object,
  // such as its mode and device id, do not carry over, while the vectors still go to the caller's
  // element.
  PGMIO_F2P builder(hy125, "hy110f780c5es", false);
  builder.set_pgm_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(3));
  builder.create_crg1es_bitstream(element, messages);
}

void PGMIO_F2P::make_crg1es_cff_frame(PGM_CHAIN_ELEMENT* element) const {
  static constexpr std::array<uint32_t, 8> k_lanes = {1980, 1320, 2203, 1320, 1980, 1320, 2071, 1452};
  std::array<uint32_t, 8> start{};
  // All lanes end at bit 2203 + 792 = 2995: a lane of 2203 bits starts at 792 and one of 1320 at
  // 1675. Twelve frames hold that if the parallel frame size is at least 250.
  for (int l = 0; l < 8; ++l) start[l] = 2203 - k_lanes[l] + 792;
  // The CRC length leaves out the phantom bits that make_cff_frame adds.
  append_cff_frames(element, k_lanes, 12, start, m_frame_bits);
}

// Reads the source in HY110 frames of 1440 bits and writes them into the larger frames of this
// builder's device. Other than that it keeps the order of the serial build, with the header filled
// after the last data frame.
void PGMIO_F2P::create_crg1es_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages) {
  msg_local_vdebug("PGMIO", "Creating bitstream");
  if (element == nullptr || element->get_bitfield() == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return;
  }
  if (element->get_bv_list() == nullptr) element->init_bv_list();
  PGMIO_BIT_VECTOR_LIST& list = *element->get_bv_list();
  const PGMIO_BITFIELD* b = element->get_bitfield();
  const uint32_t r = b->get_option_reg();
  const uint32_t uf = user_family();
  const uint32_t f = m_frame_bits, p = m_parallel_frame_size;
  const uint32_t frame_size = m_frame_padding_bits + f;
  bool cram_on = false;
  uint32_t cram_crc = 0xFFFFFFFFu;
  PGMIO_BIT_VECTOR* header = nullptr;
  if (uf == 36) {
    cram_on = (r & 0x200u) == 0;
    list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(m_preamble_bits + frame_size, false, PGMIO_HEADER_FRAME));
    header = list.back().get();
    make_crg1es_cff_frame(element);
  }
  const uint32_t total = b->get_bit_size();
  if (total % k_crg1_frame_bits != 0) internal_error("total_data_size % crg1_frame_bits == 0", __LINE__);
  const uint32_t n = total / k_crg1_frame_bits;
  const uint8_t* src = b->get_base_address();
  // The bytes by which this device's lanes are longer than the HY110's. The data are moved back by
  // that much: with p = 250 and no padding, a is 70 and the lane fills bytes 71 to 250.
  const uint32_t a = p > k_crg1_lane_bits ? p - k_crg1_lane_bits : 0;
  if (uf == 36 && p - a > k_crg1_frame_bits) {
    internal_error("(m_parallel_frame_size - parallel_padding_bits) <= crg1_frame_bits", __LINE__);
  }
  std::array<uint32_t, 8> above{};
  for (int l = 0; l < 8; ++l) {
    uint32_t o = 0;
    for (int k = l + 1; k < 8; ++k) o += k_crg1_lane_bits - std::min(k_crg1_lane_bits, m_parallel_padding_bits[k]);
    above[l] = o;
  }
  for (uint32_t i = 0; i < n; ++i) {
    auto frame = std::make_unique<PGMIO_BIT_VECTOR>(frame_size, false, PGMIO_CORE_FRAME);
    uint8_t* d = frame->get_base_address();
    if (uf == 36) {
      for (uint32_t l = 0; l < 8; ++l) {
        const uint32_t pad = m_parallel_padding_bits[l];
        const uint32_t len = k_crg1_lane_bits - std::min(k_crg1_lane_bits, pad);
        for (uint32_t u = 0; u < len; ++u) {
          const uint64_t s = static_cast<uint64_t>(k_crg1_frame_bits - (above[l] + u) % k_crg1_frame_bits) * n - i - 1;
          const uint64_t t = l + 8ull * (pad + a + u + 1);
          // Positions past the end of the frame are dropped. Only ones are copied, because the
          // frame starts zeroed.
          if (t < frame->get_bit_size() && pgm_get_bit(src, s)) pgm_set_bit(d, t);
        }
      }
    }
    const uint16_t c = calculate_crg_crc(d, 8, f);
    if (cram_on) {
      calculate_crg_cram_crc(d, 8, static_cast<uint16_t>(n - 1 - i), f, cram_crc, frame->get_bit_size());
    }
    for (uint32_t k = 0; k < 16 && f + 8 + k < frame_size; ++k) pgm_put_bit(d, f + 8 + k, ((c >> k) & 1u) != 0);
    set_bits_from(*frame, f + 8 + 16);
    // 24 is the start byte plus the 16 CRC bits; what remains of the frame's extra bits is
    // padding.
    frame->set_padding(m_frame_padding_bits >= 24 ? m_frame_padding_bits - 24 : 0);
    list.push_back(std::move(frame));
  }
  if (cram_on) forced_cram_crc(cram_crc);
  // Only user family 36 has a header frame here; for any other the pointer is still null.
  if (header != nullptr) make_option_frame(header, element, 0xFFFFFFFFu, cram_crc);
  if (messages != nullptr && cram_on) {
    char text[32];
    std::snprintf(text, sizeof text, "CRAM CRC = 0x%08X", cram_crc);
    messages->push_back(text);
  }
  // Postamble with the padding setting of the parallel build.
  const uint32_t total_post = m_num_device_postamble_bits;
  const uint32_t q = total_post > 16 ? total_post - 16 : 0;
  if (q != 0) list.push_back(ones(q, PGMIO_POSTAMBLE));
  const DEV_DEVICE_ENUM die = m_device != nullptr ? m_device->get_die_type() : 0;
  if (cfg_is_on("use_dclk", false) && (die == 18 || die == 19) && (r & 1u) != 0) {
    list.push_back(ones(64, PGMIO_POSTAMBLE));
  }
  // This setting counts bits, while the one that append_postamble reads counts bytes. A value that
  // is no multiple of 8 is reported but still added.
  const int pad_bits = cfg_get_int_value("post_bitstream_padding", 0);
  if (pad_bits > 0) {
    if (pad_bits % 8 != 0) internal_error("(n_padding_bits % 8) == 0", __LINE__);
    list.push_back(ones(static_cast<uint32_t>(pad_bits), PGMIO_POSTAMBLE));
  }
  if (total_post - q != 0) list.push_back(ones(total_post - q, PGMIO_POSTAMBLE));
}
