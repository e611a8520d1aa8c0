// Flash images of the JTAG-programmed CPLDs: the array data for user
// families 24 to 28, and for the flash-based user family 33 the
// configuration-RAM bits scattered into the words of the flash array with
// their error-verify bits, the CFF bits, the user code and the done bit.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "confkit/core/pgm_bit_ops.h"
#include "confkit/bitstream/pgmio_f2p.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"

namespace {

// The line number is a parameter because __LINE__ used in here would name this function instead of
// the failed check.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

constexpr uint32_t k_opt_user_code = 67;
constexpr uint32_t k_opt_flash_field = 83;

}  // namespace

// Maps a configuration-RAM cell to a bit address in the flash array. Word 0 belongs to the last
// column, and the other columns follow from the highest number down, short ones before long ones.
// A word carries d data bits above its e verify bits and one further bit. With s=32, e=6, 10
// columns, 3 of them long, and 4 words per short column, row 30 of column 7 has d=25, q=1, m=5, so
// word (10-7-2)*4+1+1=6 and address 32*6+12=204.
uint32_t PGMIO_F2P::get_cram_mapped_flash_addr(uint32_t row, uint32_t column,
                                               const PGMIO_BOREAS_CONSTANTS& k) {
  const uint32_t c_count = k.m_n_cols, l = k.m_n_long_cols;
  const uint32_t ws = k.m_n_words_per_short_col, wl = k.m_n_words_per_long_col;
  const uint32_t s = k.m_n_bits_per_shift, e = k.m_n_error_verify_bits;
  // The fallback of 1 keeps the division and the remainder below defined when a word has no room
  // for data bits.
  const uint32_t d = s > e + 1 ? s - (e + 1) : 1;
  const uint32_t q = row / d, m = row % d;
  uint32_t word = 0;
  if (column + 1 == c_count) {
    word = 0;
  } else if (column >= l) {
    word = (c_count - column - 2) * ws + q + 1;
  } else {
    word = (c_count - l - 1) * ws + (l - column - 1) * wl + q + 1;
  }
  return s * word + ((m + e + 1) & 0xFFFFu);
}

// Writes the verify bits at the bottom of each whole flash word and leaves the word's other bits
// as they were. Even words get the value 2 and odd words 1, lowest bit first: with e=2, word 0 has
// bit 0 clear and bit 1 set, and word 1 the reverse. Verify bits above the second become 0.
void PGMIO_F2P::init_bor_error_verify_bits(uint32_t flash_size, const PGMIO_BOREAS_CONSTANTS& k,
                                           uint8_t* image) {
  const uint32_t s = k.m_n_bits_per_shift, e = k.m_n_error_verify_bits;
  // The zero test comes first because the remainder would otherwise divide by zero. A size that is
  // no multiple of s is reported, but the whole words are still filled.
  if (s == 0 || flash_size % s != 0) {
    internal_error("(flash_size % bor_consts->m_n_bits_per_shift) == 0", __LINE__);
    if (s == 0) return;
  }
  const uint32_t words = flash_size / s;
  for (uint32_t w = 0; w < words; ++w) {
    const uint32_t value = (w % 2 == 0) ? 2u : 1u;
    for (uint32_t b = 0; b < e && b < s; ++b) {
      // The test b < 32 keeps the shift of the 32-bit value defined when there are more verify
      // bits than that.
      pgm_put_bit(image, static_cast<uint64_t>(s) * w + b, b < 32 && ((value >> b) & 1u) != 0);
    }
  }
}

// Replaces result on every path, so the caller gets an object even after an error: one of 0 bits
// without a device or its record, or one of full size without a source bitfield. Otherwise the
// array data are copied or scattered according to the user family, and the source's attributes are
// carried over at the end.
void PGMIO_F2P::create_quoll_flash_data(const PGMIO_BITFIELD* bitfield,
                                        std::unique_ptr<PGMIO_BITFIELD>& result,
                                        PGM_DEVICE* device, bool auto_usercode) {
  if (device == nullptr) {
    internal_error("device != NULL", __LINE__);
    result = std::make_unique<PGMIO_BITFIELD>("Programmer", 0, false);
    return;
  }
  const PGMIO_PCF_FILE_INFO* record =
      device->get_pcf_info() != nullptr ? device->get_pcf_info()->get_first(device->get_pcf()) : nullptr;
  if (record == nullptr) {
    internal_error("device->get_pcf_info() != NULL", __LINE__);
    result = std::make_unique<PGMIO_BITFIELD>("Programmer", 0, false);
    return;
  }
  const uint32_t n_bits = record->get_device_bit_count();
  // The size is taken from the source, so that result is created with an area for the same number
  // of these bits.
  const uint32_t unvm_bits = bitfield != nullptr ? bitfield->get_unvm_bit_size() : 0;
  result = std::make_unique<PGMIO_BITFIELD>("Programmer", n_bits, false, 0, false, unvm_bits, false);
  if (bitfield == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return;
  }
  uint32_t user_code = 0;
  const uint32_t uf = static_cast<uint32_t>(device->get_user_family_type());
  if (uf >= 24 && uf <= 28) {
    if (bitfield->get_byte_size() != result->get_byte_size()) {
      internal_error("bitfield->get_byte_size() == temp_bitfield->get_byte_size()", __LINE__);
    }
    // The smaller of the two sizes limits the copy, so a mismatch reported above cannot run past
    // either buffer.
    std::memcpy(result->get_base_address(), bitfield->get_base_address(),
                std::min(bitfield->get_byte_size(), result->get_byte_size()));
  } else if (uf == 33) {
    const PGMIO_BOREAS_CONSTANTS& k = record->get_boreas_constants();
    if (k.m_n_bits_per_shift == 0 || k.m_n_cols == 0) {
      internal_error("bor_consts != NULL", __LINE__);
    } else {
      // Work starts from all ones, so a flash bit that no later step writes stays 1. The verify
      // bits go in before the data, which land above them in each word.
      std::vector<uint8_t> image(result->get_byte_size(), 0xFF);
      init_bor_error_verify_bits(n_bits, k, image.data());
      const uint32_t s = k.m_n_bits_per_shift, e = k.m_n_error_verify_bits;
      // Unlike the address helper this uses 0 when no data bits fit, which makes the row limit of
      // the short columns 0.
      const uint32_t d = s > e + 1 ? s - (e + 1) : 0;
      const uint32_t c_count = k.m_n_cols, r_count = k.m_n_rows, l = k.m_n_long_cols;
      const uint64_t src_bits = bitfield->get_bit_size();
      const uint8_t* src = bitfield->get_base_address();
      bool overlap_reported = false, range_reported = false;
      for (uint32_t c = 0; c < c_count; ++c) {
        for (uint32_t r = 0; r < r_count; ++r) {
          // Long columns use every row, while short ones end after the rows their words can hold:
          // 4 words of 25 data bits take rows 0 to 99.
          if (!(c < l || r < static_cast<uint32_t>(k.m_n_words_per_short_col) * d)) continue;
          const uint32_t dst = get_cram_mapped_flash_addr(r, c, k);
          // Positions 0 to e of a word are closed to data. The helper adds e+1, so this test is
          // met just when s is not above e+1. The flag limits the report to one per image instead
          // of one per cell.
          if (dst % s <= e) {
            if (!overlap_reported) {
              internal_error("(dst_flash_offset % bor_consts->m_n_bits_per_shift) > bor_consts->m_n_error_verify_bits",
                             __LINE__);
              overlap_reported = true;
            }
            continue;
          }
          // The source is stored row by row, one bit per column. With 10 columns, row 30 of column
          // 7 is source bit 307. The product is formed in 64 bits so that it cannot wrap.
          const uint64_t from = static_cast<uint64_t>(c_count) * r + c;
          if (from >= src_bits || dst >= n_bits) {
            if (!range_reported) {
              internal_error("flash address within the image", __LINE__);
              range_reported = true;
            }
            continue;
          }
          pgm_put_bit(image.data(), dst, pgm_get_bit(src, from));
        }
      }
      // CFF bits, one per word, counted down from the word after the columns.
      const uint64_t wc = static_cast<uint64_t>(c_count - l - 1) * k.m_n_words_per_short_col + 1 +
                          static_cast<uint64_t>(k.m_n_words_per_long_col) * (l + 1);
      const uint8_t* cff = bitfield->get_cff_base_address();
      for (uint32_t i = 0; i < k.m_n_cff_bits; ++i) {
        // With 10 columns, 3 of them long, 4 words per short and 6 per long column, wc is
        // 6*4+1+6*4=49, so bit 0 goes to word 48 and bit 1 to word 47. Column 0 ends at word 42.
        const uint64_t dst = (wc - i - 1) * s + k.m_cff_bit_index;
        const bool have = cff != nullptr && i < bitfield->get_cff_bit_size();
        if (wc < i + 1 || dst >= n_bits) {
          internal_error("flash address within the image", __LINE__);
          break;
        }
        // A bit that the source does not supply is written as 0, not left at the initial 1.
        pgm_put_bit(image.data(), dst, have && pgm_get_bit(cff, i));
      }
      const auto& options = record->get_options_list();
      if (options.empty()) {
        internal_error("option_list != NULL", __LINE__);
      } else {
        // Sizes are added up over the records of this option until the ninth bit is reached. The
        // record holding it must be a single bit, which is then written as 0, and the search stops
        // there.
        uint32_t sum = 0;
        for (const PGMIO_PCF_OPTIONS& o : options) {
          if (static_cast<uint32_t>(o.m_option) != k_opt_flash_field) continue;
          sum += o.m_size;
          if (sum >= 9) {
            if (o.m_size != 1) internal_error("(*list_iter)->m_size == 1", __LINE__);
            else if (o.m_addr >= 0 && static_cast<uint64_t>(o.m_addr) < image.size())
              copy_option_data(image.data(), 0u, static_cast<uint32_t>(o.m_addr), o.m_mask, 1);
            break;
          }
        }
      }
      user_code = bitfield->get_jtag_user_code();
      if (auto_usercode) {
        // The checksum is asked of result, so the image has to be copied there first. At this
        // point the user code records have not been written, so the code does not depend on
        // itself.
        std::memcpy(result->get_base_address(), image.data(), image.size());
        user_code = result->get_checksum(device, false, false);
      }
      uint32_t written = 0;
      for (const PGMIO_PCF_OPTIONS& o : options) {
        if (static_cast<uint32_t>(o.m_option) != k_opt_user_code) continue;
        // A mask of 0xFF means that the address counts bits, and other masks that each unit takes
        // a whole byte. Address 100 with size 8 therefore ends at bit 108 or at bit 864.
        const uint64_t end_bits = o.m_mask == 0xFF ? static_cast<uint64_t>(o.m_addr) + o.m_size
                                                   : (static_cast<uint64_t>(o.m_addr) + o.m_size) * 8;
        if (o.m_addr < 0 || o.m_size > 32 || end_bits > n_bits) {
          internal_error("option address within the image", __LINE__);
          continue;
        }
        // The user code is stored inverted and may be split over several records, lowest bits
        // first. For 0x0000FFFF in two 16-bit records the inverted code is 0xFFFF0000, and the
        // second record receives 0x0000FFFF. From 32 bits on the value is 0, because a shift that
        // wide is undefined. A rejected record does not advance the count.
        const uint32_t value = written >= 32 ? 0u : ~user_code >> written;
        copy_option_data(image.data(), value, static_cast<uint32_t>(o.m_addr), o.m_mask, o.m_size);
        written += o.m_size;
      }
      std::memcpy(result->get_base_address(), image.data(), image.size());
      if (bitfield->get_unvm_base_address() != nullptr && result->get_unvm_base_address() != nullptr) {
        const size_t n = std::min({static_cast<size_t>((unvm_bits + 7) / 8), bitfield->get_unvm_byte_size(),
                                   result->get_unvm_byte_size()});
        std::memcpy(result->get_unvm_base_address(), bitfield->get_unvm_base_address(), n);
      }
    }
  } else {
    internal_error("Unrecognized family", __LINE__);
  }
  // For families 24 to 28 the code is still 0 here, since just the family 33 branch assigns it.
  result->set_jtag_user_code(user_code);
  result->set_crc_value(bitfield->get_crc_value());
  result->set_pof_id(bitfield->get_pof_id());
  result->set_security(bitfield->get_security());
  result->set_checksum_action(bitfield->get_checksum_action());
  result->set_pfl_flag(bitfield->get_pfl_flag());
  if (!bitfield->get_clamp_vector().empty()) {
    std::string joined;
    // Each entry is closed by a semicolon, the last one too, so "A" and "B" become "A;B;".
    for (const std::string& entry : bitfield->get_clamp_vector()) joined += entry + ";";
    result->set_clamp_vector(joined.c_str());
  }
}
