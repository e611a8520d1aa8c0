// The builder's constants by user family, taken from the device's bitstream
// constants.
#include "confkit/bitstream/pgmio_f2p.h"

#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/partsbook.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"

namespace {

// Works out the field widths, paddings and remainders that a bitstream builder needs for one
// device. The constructor takes frame sizes from the device's first PCF record and fixed widths
// from a table keyed by user family, then derives the padding that brings a frame to whole bytes
// and the room left in the first frame after the header fields. The order matters, because the
// derived values use both sources. For one die it finally settles the engineering sample flag.
constexpr DEV_DEVICE_ENUM k_hy110_die = 174;

// The table below fills this struct by position, so reordering or inserting a field means changing
// every row.
struct FAMILY_WIDTHS {
  uint32_t preamble, header_id, option_reg, device_id, pof_id, user_code, postamble;
  uint8_t start_bits, parallel_start_bits, crc_bits, parallel_crc_bits;
  bool phantom;
};

// The widths of a user family; false for a family the builder does not know.
bool family_widths(uint32_t user_family, FAMILY_WIDTHS& w) {
  switch (user_family) {
    case 1: case 16: case 17: case 18: case 19:
      w = {16, 8, 8, 5, 11, 8, 16, 1, 0, 8, 0, false};
      return true;
    case 20:
      w = {16, 8, 8, 4, 4, 0, 16, 1, 0, 8, 0, false};
      return true;
    case 2: case 3: case 4: case 5: case 10: case 14:
      w = {16, 8, 9, 8, 7, 32, 16, 1, 1, 8, 8, false};
      return true;
    case 6: case 8: case 36:
      w = {256, 8, 16, 8, 8, 32, 296, 8, 8, 16, 16, true};
      return true;
    case 9: case 32:
      w = {256, 8, 16, 8, 8, 32, 288, 8, 8, 16, 16, true};
      return true;
    default:
      return false;
  }
}

// Bits to add to `bits` so that base + bits is a multiple of 8.
uint32_t round_to_byte(uint32_t bits, uint32_t base) {
  // With base = 1000 and bits = 9 the sum is 1 past a byte, so 7 are added and the result is 16.
  // The outer modulo adds 0 rather than 8 when the sum is already a multiple.
  return bits + (8u - (base + bits) % 8u) % 8u;
}

}  // namespace

bool PGMIO_F2P::has_bitstream_layout(uint32_t user_family) {
  // The widths are discarded; only whether the table has a row matters.
  FAMILY_WIDTHS w{};
  return family_widths(user_family, w);
}

PGMIO_F2P::PGMIO_F2P(PGM_DEVICE* device, const std::string& design_name, bool create_pgm_bitstream)
    : m_device(device), m_design_name(design_name), m_create_pgm_bitstream(create_pgm_bitstream) {
  const PGMIO_PCF_FILE_INFO* record = device != nullptr ? first_record() : nullptr;
  // After this report the constructor still goes on to the family table, with the record's
  // constants not loaded.
  if (record == nullptr) {
    MSG_INTERNAL_ERROR::report("f2p_constants != NULL", "PGMIO", __FILE__, __LINE__);
  } else {
    const PGMIO_F2P_CONSTANTS& c = record->get_f2p_constants();
    m_frame_bits = c.m_frame_bits;
    m_device_id = c.m_device_id;
    m_embedded_device_id = c.m_embedded_device_id;
    m_parallel_padding_bits = c.m_parallel_padding_bits;
    m_n_phantom_bits = 0;
    for (uint32_t pad : m_parallel_padding_bits) m_n_phantom_bits += pad;
    m_crag_cff_bits = c.m_crag_cff_bits;
    m_parallel_frame_size = c.m_parallel_frame_size;
  }

  FAMILY_WIDTHS w{};
  // Without a device the family is 0, which has no row. Leaving here skips the widths, the derived
  // paddings and the engineering sample choice.
  if (!family_widths(user_family(), w)) {
    MSG_INTERNAL_ERROR::report("Unsupported family", "PGMIO", __FILE__, __LINE__);
    m_n_phantom_bits = 0;
    return;
  }
  m_preamble_bits = w.preamble;
  m_header_id_bits = w.header_id;
  m_option_reg_bits = w.option_reg;
  m_device_id_bits = w.device_id;
  m_pof_id_bits = w.pof_id;
  m_user_code_bits = w.user_code;
  m_num_device_postamble_bits = w.postamble;
  m_start_bits = w.start_bits;
  m_parallel_start_bits = w.parallel_start_bits;
  m_crc_bits = w.crc_bits;
  m_parallel_crc_bits = w.parallel_crc_bits;

  if (w.phantom) {
    // For these families the parallel frame size is in bytes and the phantom bits make up the
    // difference: 790 frame bits and 10 phantom bits fit a size of 100. The 64-bit arithmetic
    // keeps the products from overflowing.
    if (static_cast<uint64_t>(m_n_phantom_bits) + m_frame_bits !=
        static_cast<uint64_t>(m_parallel_frame_size) * 8u) {
      MSG_INTERNAL_ERROR::report("m_n_phantom_bits == (m_parallel_frame_size*8 - m_frame_bits)",
                                 "PGMIO", __FILE__, __LINE__);
    }
  } else {
    // Discards the sum of the parallel paddings, so that the next step rounds to a byte instead.
    m_n_phantom_bits = 0;
  }

  const uint32_t x = static_cast<uint32_t>(m_start_bits) + m_crc_bits;
  // Phantom bits already bring the frame to whole bytes, and start plus CRC bits are 8 + 16 = 24
  // there, so no rounding is needed. Otherwise 1 + 8 = 9 bits behind a 1000-bit frame are rounded
  // up to 16.
  m_frame_padding_bits = m_n_phantom_bits == 0 ? round_to_byte(x, m_frame_bits) : x + m_n_phantom_bits;
  if ((m_frame_padding_bits + m_frame_bits) % 8 != 0) {
    MSG_INTERNAL_ERROR::report("((m_frame_padding_bits + m_frame_bits) % 8) == 0", "PGMIO",
                               __FILE__, __LINE__);
  }
  const uint32_t y = static_cast<uint32_t>(m_parallel_start_bits) + m_parallel_crc_bits;
  m_frame_parallel_end_padding_bits = round_to_byte(y, m_parallel_frame_size);

  const uint32_t header_fields = m_preamble_bits + m_header_id_bits + m_option_reg_bits +
                                 m_device_id_bits + m_pof_id_bits + m_user_code_bits;
  // What remains of a padded frame once the header fields are placed. User family 2 has 80 bits of
  // header fields, so a 1000-bit frame with 16 bits of padding leaves 936.
  m_first_frame_remainder = m_frame_bits - header_fields + m_frame_padding_bits;
  m_parallel_header_remainder =
      m_parallel_frame_size - header_fields + m_frame_parallel_end_padding_bits;

  if (device != nullptr && device->get_die_type() == k_hy110_die) {
    const DEV_PART_ENUM part = DEV_PART_MANAGER::get_part_enum_by_string(design_name);
    // The design name is looked up as a part name; if no part matches, the flag keeps its earlier
    // value.
    if (part != DEV_PART_NONE) {
      m_es_device = DEV_PART_MANAGER::test_part_trait_of(part, DEV_PART_TRAIT_ENGINEERING_SAMPLE);
    }
    // The setting is applied after the part's trait, so it wins. Lower-casing makes its case
    // irrelevant, other values change nothing, and a message appears only when the flag really
    // flips.
    const std::string forced = gen_lower(cfg_get_value("pgm_force_bitstream"));
    if (forced == "hy110es") {
      if (!m_es_device) pgmio_report(IPGMIO_FORCING_GEN_BITSTREAM(design_name, "ES"));
      m_es_device = true;
    } else if (forced == "hy110") {
      if (m_es_device) pgmio_report(IPGMIO_FORCING_GEN_BITSTREAM(design_name, "NON-ES"));
      m_es_device = false;
    }
  }
}

PGMIO_F2P::~PGMIO_F2P() = default;

const PGMIO_PCF_FILE_INFO* PGMIO_F2P::first_record() const {
  if (m_device == nullptr || m_device->get_pcf_info() == nullptr) return nullptr;
  return m_device->get_pcf_info()->get_first(m_device->get_pcf());
}

uint32_t PGMIO_F2P::user_family() const {
  // The 0 for a missing device matches no table row, which sends the constructor into its
  // unsupported family branch.
  return m_device != nullptr ? static_cast<uint32_t>(m_device->get_user_family_type()) : 0u;
}
