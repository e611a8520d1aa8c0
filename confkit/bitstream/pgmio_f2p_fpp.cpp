// The fast passive parallel build: user family 5 sends eight byte lanes
// interleaved bit by bit, each lane with its own start bit and 8-bit CRC;
// user families 6, 8 and 36 send the frames of the serial build, ended by the
// parallel postamble.
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "confkit/core/pgm_bit_ops.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

std::unique_ptr<PGMIO_BIT_VECTOR> ones(uint32_t bits, PGMIO_BIT_VECTOR_TYPE type) {
  return std::make_unique<PGMIO_BIT_VECTOR>(bits, true, type);
}

}  // namespace

// Turns eight lanes into one byte stream: bit k of lane l becomes bit l of byte k, so bit 10 of
// lane 3 lands in byte 10 as bit 3. The padding argument is an output and receives the sum over
// the lanes.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_F2P::convert_into_fpp_frame(
    const std::array<std::unique_ptr<PGMIO_BIT_VECTOR>, 8>& lanes, uint32_t& padding) const {
  padding = 0;
  uint64_t total = 0;
  uint32_t length = 0;
  for (const auto& lane : lanes) {
    if (!lane) {
      internal_error("lane != NULL", __LINE__);
      return std::make_unique<PGMIO_BIT_VECTOR>(0, false, PGMIO_CORE_FRAME);
    }
    // The longest lane sizes the frame, so lanes of unequal length are reported yet stay within
    // the buffer; a shorter lane leaves zeros in its bit of the last bytes.
    length = std::max(length, lane->get_bit_size());
    total += lane->get_bit_size();
    padding += lane->get_padding();
  }
  if (total != 8ull * length) internal_error("lanes of equal length", __LINE__);
  auto frame = std::make_unique<PGMIO_BIT_VECTOR>(8 * length, false, PGMIO_CORE_FRAME);
  uint8_t* out = frame->get_base_address();
  for (uint32_t l = 0; l < 8; ++l) {
    const uint8_t* in = lanes[l]->get_base_address();
    const uint32_t n = lanes[l]->get_bit_size();
    for (uint32_t k = 0; k < n; ++k) {
      if (pgm_get_bit(in, k)) out[k] = static_cast<uint8_t>(out[k] | (1u << l));
    }
  }
  frame->set_padding(padding);
  return frame;
}

// Appends to the element's bit vector list in sending order: header, data frames, postamble. The
// vectors already in the list stay in front of the new ones.
void PGMIO_F2P::create_fpp_bitstream(PGM_CHAIN_ELEMENT* element, MESSAGE_LIST* messages) {
  if (element == nullptr || element->get_bitfield() == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return;
  }
  if (element->get_bv_list() == nullptr) {
    internal_error("bit_vector_list != NULL", __LINE__);
    return;
  }
  if (m_es_device) {
    create_crg1es_adjusted_bitstream(element, messages);
    return;
  }
  msg_local_vdebug("PGMIO", "Creating FPP bitstream");
  if (m_device == nullptr || m_device->get_pcf_info() == nullptr) {
    internal_error("m_device->get_pcf_info() != NULL", __LINE__);
    return;
  }
  PGMIO_BIT_VECTOR_LIST& list = *element->get_bv_list();
  const PGMIO_BITFIELD* b = element->get_bitfield();
  const uint32_t uf = user_family();
  const bool use_dclk = cfg_is_on("use_dclk", false);
  const bool clkusr = cfg_is_on("use_clkusr_during_programming", false);
  uint32_t r = b->get_option_reg();
  const DEV_DEVICE_ENUM die = m_device->get_die_type();
  // Bit 8 is cleared only in this local copy, which feeds the lane header of family 5. The serial
  // build gets the element itself and does not see the change.
  if (use_dclk && (die == 18 || die == 19) && (r & 1u) != 0) r &= ~0x100u;

  if (uf == 6 || uf == 8 || uf == 36) {
    // Header frame, CFF frames, data frames and option frame are those of
    // the serial build; only the postamble's padding setting differs.
    create_serial_bitstream(element, messages);
    while (!list.empty() && list.back() && list.back()->get_type() == PGMIO_POSTAMBLE) list.pop_back();
  } else if (uf == 5) {
    const uint32_t p = m_parallel_frame_size;
    if (p == 0) {
      internal_error("m_parallel_frame_size != 0", __LINE__);
      return;
    }
    const uint32_t lane_bits = p + m_frame_parallel_end_padding_bits;
    // Header: lane 0 carries the fields, lanes 1 to 7 are ones.
    uint32_t option_reg = r;
    // For a programming bitstream without the user clock setting, bit 0 is forced on and a warning
    // is issued. Only option_reg changes, so the later postamble test still sees the bitfield's
    // own bit 0.
    if ((option_reg & 1u) == 0 && m_create_pgm_bitstream && !clkusr) {
      pgmio_report(WPGMIO_CANT_USE_CLKUSR_IN_PGMR());
      option_reg |= 1u;
    }
    const uint64_t header_fields = static_cast<uint64_t>(m_preamble_bits) + m_header_id_bits + m_option_reg_bits +
                                   m_device_id_bits + m_pof_id_bits + m_user_code_bits;
    // This test also protects the filler width below, an unsigned difference that would wrap if
    // the fields were longer than the lane.
    if (header_fields > lane_bits) {
      // The lane is too short for the header's fields: no header.
      internal_error("bit_vector->get_bit_size() == m_parallel_frame_size + m_frame_parallel_end_padding_bits",
                     __LINE__);
    } else {
      std::vector<PGMIO_BIT_VECTOR> fields;
      fields.emplace_back(m_preamble_bits, true);
      fields.emplace_back(m_header_id_bits, m_header_id);
      fields.emplace_back(m_option_reg_bits, option_reg);
      fields.emplace_back(m_device_id_bits, m_device_id);
      fields.emplace_back(m_pof_id_bits, b->get_pof_id());
      if (m_user_code_bits != 0) fields.emplace_back(m_user_code_bits, b->get_jtag_user_code());
      fields.emplace_back(static_cast<uint32_t>(lane_bits - header_fields), true);
      std::array<std::unique_ptr<PGMIO_BIT_VECTOR>, 8> lanes;
      lanes[0] = PGMIO_BIT_VECTOR::bit_stitch(std::span<const PGMIO_BIT_VECTOR>(fields));
      if (lanes[0]->get_bit_size() != lane_bits) {
        internal_error("bit_vector->get_bit_size() == m_parallel_frame_size + m_frame_parallel_end_padding_bits",
                       __LINE__);
        return;
      }
      for (uint32_t l = 1; l < 8; ++l) lanes[l] = ones(lane_bits, PGMIO_HEADER_FRAME);
      uint32_t header_padding = 0;
      auto header = convert_into_fpp_frame(lanes, header_padding);
      header->set_type(PGMIO_HEADER_FRAME);
      // The conversion stored the summed lane padding; the header's filler is not counted as
      // padding, so it is reset.
      header->set_padding(0);
      list.push_back(std::move(header));
    }
  } else {
    internal_error("Unsupported family", __LINE__);
  }

  if (uf == 5) {
    const uint32_t f = m_frame_bits;
    const uint32_t total = b->get_bit_size();
    if (b->get_base_address() == nullptr && total != 0) internal_error("data_base_address != NULL", __LINE__);
    if (f == 0 || total % f != 0) internal_error("total_data_size % m_frame_bits == 0", __LINE__);
    const uint32_t n = f != 0 ? total / f : 0;
    const uint32_t p = m_parallel_frame_size;
    const uint32_t e = (p + 1) % 8;
    // Bits each lane has beyond p: one start bit, eight CRC bits and a tail that rounds the lane
    // up to whole bytes. With p = 100, e is 5 and t is 12, giving 112 bits or 14 bytes, with a
    // tail of 3.
    const uint32_t t = e == 0 ? 9 : 17 - e;
    std::array<uint32_t, 8> above{};
    std::array<uint32_t, 8> len{};
    for (uint32_t l = 0; l < 8; ++l) len[l] = p > m_parallel_padding_bits[l] ? p - m_parallel_padding_bits[l] : 0;
    for (uint32_t l = 0; l < 8; ++l) {
      // Rows are dealt out from lane 7 downwards. If every lane carries 100 rows, lane 7 starts at
      // row 0, lane 6 at row 100 and lane 0 at row 700.
      for (uint32_t k = l + 1; k < 8; ++k) above[l] += len[k];
    }
    const uint8_t* src = b->get_base_address();
    for (uint32_t i = 0; i < n; ++i) {
      std::array<std::unique_ptr<PGMIO_BIT_VECTOR>, 8> lanes;
      for (uint32_t l = 0; l < 8; ++l) {
        // Capped at p to agree with len, so that pad + len[l] equals p and the CRC starts at the
        // same bit in all lanes.
        const uint32_t pad = std::min(m_parallel_padding_bits[l], p);
        auto lane = std::make_unique<PGMIO_BIT_VECTOR>(p + t, false, PGMIO_CORE_FRAME);
        uint8_t* d = lane->get_base_address();
        for (uint32_t k = 0; k < pad; ++k) pgm_set_bit(d, k);
        // bit pad is the start bit (0)
        uint32_t row = above[l] % f;
        for (uint32_t u = 0; u < len[l]; ++u) {
          // The source holds n bits per row, one for each frame, and is read from its end. With f
          // = 4 and n = 3, frame 0 takes bits 11, 8, 5 and 2 for rows 0 to 3, and frame 2 takes 9,
          // 6, 3 and 0.
          if (pgm_get_bit(src, static_cast<uint64_t>(f - row) * n - i - 1)) pgm_set_bit(d, pad + 1 + u);
          if (++row == f) row = 0;
        }
        // The CRC covers the data bits only, not the leading ones or the start bit, and goes out
        // lowest bit first.
        const uint8_t c = calculate_short_crc(d, pad + 1, len[l]);
        const uint32_t at = pad + 1 + len[l];
        for (uint32_t k = 0; k < 8; ++k) {
          if ((c >> k) & 1u) pgm_set_bit(d, at + k);
        }
        for (uint32_t k = at + 8; k < p + t; ++k) pgm_set_bit(d, k);
        // The recorded padding is the tail of ones just written, t less the start bit and CRC. The
        // leading ones are not included.
        lane->set_padding(t - 9);
        lanes[l] = std::move(lane);
      }
      uint32_t padding = 0;
      auto frame = convert_into_fpp_frame(lanes, padding);
      frame->set_type(PGMIO_CORE_FRAME);
      list.push_back(std::move(frame));
    }
    // The lane header already carries every field of the option frame; the
    // option list's bit-serial addresses do not apply to an interleaved
    // frame, so it is not filled again.
  }

  // Postamble of the parallel build.
  const uint32_t post = m_num_device_postamble_bits;
  // Splits the postamble so that its last 16 bits, or all of it if shorter, follow the optional
  // padding. A length of 40 gives 24 bits here and 16 at the end; a length of 10 gives none here
  // and 10 at the end.
  const uint32_t q = post > 16 ? post - 16 : 0;
  if (q != 0) list.push_back(ones(q, PGMIO_POSTAMBLE));
  if (use_dclk && (die == 18 || die == 19) && (b->get_option_reg() & 1u) != 0) {
    list.push_back(ones(64, PGMIO_POSTAMBLE));
  }
  const int pad_bits = cfg_get_int_value("post_bitstream_padding", 0);
  if (pad_bits > 0) {
    // Extra padding is accepted in whole bytes only; another value is reported and adds nothing,
    // and the closing part still follows.
    if (pad_bits % 8 != 0) {
      internal_error("(n_padding_bits % 8) == 0", __LINE__);
    } else {
      list.push_back(ones(static_cast<uint32_t>(pad_bits), PGMIO_POSTAMBLE));
    }
  }
  if (post - q != 0) list.push_back(ones(post - q, PGMIO_POSTAMBLE));
}
