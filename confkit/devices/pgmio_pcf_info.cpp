/*
 * Answers layout and lookup questions on a device variant's constants and builds the
 * programming-array buffer for one chain device. The records hold plain copies of what the setters
 * receive, and the lookups scan them in stored order. At run time a device's record list is
 * borrowed through take_tree, examine_control_file then sizes and fills the buffer from the first
 * record, and only after that can bitfield data be copied over it. Bad input is mostly reported
 * through internal_error, after which each function still returns a fallback value or leaves its
 * state unchanged.
 */
#include "confkit/devices/pgmio_pcf_info.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "confkit/devices/pgmio_devices.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/pathkit.h"
#include "confkit/platform/utilkit.h"

namespace {
// The caller passes its own __LINE__, so the report points at the failed check and not at this
// helper. It returns void, which lets void setters report and leave in one return statement.
void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}
}  // namespace

// ---------------------------------------------------------------- setters

void PGMIO_PCF_FILE_INFO::set_f2p_constants(const PGMIO_F2P_CONSTANTS* f2p_constants) {
  if (f2p_constants == nullptr) return internal_error("f2p_constants != NULL", __LINE__);
  m_f2p_constants = *f2p_constants;
}

void PGMIO_PCF_FILE_INFO::set_boreas_constants(const PGMIO_BOREAS_CONSTANTS* bor_data) {
  if (bor_data == nullptr) return internal_error("bor_data != NULL", __LINE__);
  m_bor_constants = *bor_data;
}

void PGMIO_PCF_FILE_INFO::set_jtag_constants(const PGMIO_JTAG_CONSTANTS* jtag_constants) {
  if (jtag_constants == nullptr) return internal_error("jtag_constants != NULL", __LINE__);
  m_jtag_constants = *jtag_constants;
}

void PGMIO_PCF_FILE_INFO::set_device_constants(const PGMIO_DEVICE_CONSTANTS* device_constants) {
  if (device_constants == nullptr) return internal_error("device_constants != NULL", __LINE__);
  m_device_constants = *device_constants;
}

void PGMIO_PCF_FILE_INFO::set_linden_constants(
    const std::vector<PGMIO_LINDEN_CONSTANTS>* linden_constants_list) {
  // Assigning the list may reallocate it, so pointers obtained earlier from get_linden_constants
  // must not be used after this call. The same holds for the CFI list.
  if (linden_constants_list == nullptr) {
    return internal_error("linden_constants_list != NULL", __LINE__);
  }
  m_linden_constants = *linden_constants_list;
}

void PGMIO_PCF_FILE_INFO::set_cfi_constants(
    const std::vector<PGMIO_CFI_CONSTANTS>* cfi_constants_list) {
  if (cfi_constants_list == nullptr) return internal_error("cfi_constants_list != NULL", __LINE__);
  m_cfi_constants = *cfi_constants_list;
}

void PGMIO_PCF_FILE_INFO::set_asc_info(const PGMIO_ASC_INFO* asc_info) {
  if (asc_info == nullptr) return internal_error("asc_info != NULL", __LINE__);
  m_asc_info = *asc_info;
}

void PGMIO_PCF_FILE_INFO::set_usercode_list(const std::vector<PGMIO_USERCODE_INFO>* usercode) {
  if (usercode == nullptr) return internal_error("usercode != NULL", __LINE__);
  m_usercode_list = *usercode;
}

void PGMIO_PCF_FILE_INFO::set_eram_locations(const std::vector<PGMIO_ERAM_LOCATIONS>& locations,
                                             uint16_t count) {
  // The count is checked before anything is assigned, so a rejected call keeps the old locations
  // and the old count together. Records beyond the count are dropped: 5 locations with a count of
  // 3 store the first 3.
  if (count == 0 || locations.size() < count) {
    return internal_error("m_n_eram_locations > 0", __LINE__);
  }
  m_eram_locations.assign(locations.begin(), locations.begin() + count);
  m_n_eram_locations = count;
}

void PGMIO_PCF_FILE_INFO::set_ptag_list(const std::string& name,
                                        const std::vector<uint16_t>& tags) {
  // A list already stored under the name is replaced.
  m_pgmio_ptag_list_map[name] = tags;
}

void PGMIO_PCF_FILE_INFO::set_data_position_table(int32_t side, const std::vector<int32_t>& table) {
  // The sign test comes first because a negative side would turn into a huge size_t in the
  // product. A side of 0 is accepted and clears the table, after which every lookup gives -100.
  if (side < 0 || table.size() < static_cast<size_t>(side) * static_cast<size_t>(side)) {
    return internal_error("table.size() >= side * side", __LINE__);
  }
  m_data_position_table_size = side;
  m_data_position_table.assign(table.begin(),
                               table.begin() + static_cast<ptrdiff_t>(side) * side);
}

// ---------------------------------------------------------------- computations

uint32_t PGMIO_PCF_FILE_INFO::get_device_bit_count() const {
  // The result is two packed 16-bit halves, not a product: 300 rows and 80 columns give
  // 0x012C0050.
  if (m_data_fields.empty()) return 0;
  const auto& f = m_data_fields.front();
  return (static_cast<uint32_t>(f.m_n_rows) << 16) | f.m_n_cols;
}

uint32_t PGMIO_PCF_FILE_INFO::get_size_of_option_register() const {
  uint32_t size_of_option_register = 0;
  for (const auto& o : m_options_list) size_of_option_register += o.m_size;
  // A sum that isn't whole bytes is reported but still returned unrounded, so a caller can receive
  // a value such as 13.
  if ((size_of_option_register % 8) != 0) {
    internal_error("(size_of_option_register % 8) == 0", __LINE__);
  }
  return size_of_option_register;
}

int32_t PGMIO_PCF_FILE_INFO::get_data_position(int32_t row, int32_t column) const {
  const int64_t side = m_data_position_table_size;
  if (side <= 0 || m_data_position_table.empty()) return -100;
  // Worked in 64 bits so that large rows can't overflow. With side 4, row 2 and column 3 the index
  // is (2 - 1) * 4 + 3 - 1 = 6. The column > side test below is needed because such a column would
  // otherwise read an entry of the next row.
  const int64_t index = (static_cast<int64_t>(row) - 1) * side + column - 1;
  // Positions outside the table have no entry.
  if (row < 1 || column < 1 || column > side || index < 0 ||
      index >= static_cast<int64_t>(m_data_position_table.size())) {
    return -100;
  }
  return m_data_position_table[static_cast<size_t>(index)];
}

uint32_t PGMIO_PCF_FILE_INFO::get_gia_mask(uint32_t index) const {
  for (const auto& g : m_device_constants.m_gia_mask_list) {
    // Each m_index acts as an exclusive upper bound, and the first record above the index wins, so
    // the list order matters. With bounds 10 and 20, index 9 takes the first mask, index 10 the
    // second, and index 20 is reported and gives 0.
    if (g.m_index > index) return g.m_gia_mask;
  }
  internal_error("invalid gia mask", __LINE__);
  return 0;
}

const PGMIO_LINDEN_CONSTANTS* PGMIO_PCF_FILE_INFO::get_linden_constants(uint16_t silicon_id) const {
  // A record with no blocks stands in when the list is empty.
  static const PGMIO_LINDEN_CONSTANTS s_none;
  if (m_linden_constants.empty()) {
    internal_error("Invalid Silicon ID", __LINE__);
    return &s_none;
  }
  if (silicon_id == 0xFFFF) return &m_linden_constants.front();
  for (const auto& l : m_linden_constants) {
    if (l.m_siid == silicon_id) return &l;
  }
  internal_error("Invalid Silicon ID", __LINE__);
  return &m_linden_constants.front();
}

const PGMIO_CFI_CONSTANTS* PGMIO_PCF_FILE_INFO::get_cfi_constants(uint32_t silicon_id) const {
  static const PGMIO_CFI_CONSTANTS s_none;
  if (m_cfi_constants.empty()) {
    internal_error("Invalid Silicon ID", __LINE__);
    return &s_none;
  }
  // The wildcard is 0xFFFF here too, although the parameter is 32 bits wide. Unlike the Linden
  // lookup, a record matches on either of its two silicon IDs.
  if (silicon_id == 0xFFFF) return &m_cfi_constants.front();
  for (const auto& c : m_cfi_constants) {
    if (c.m_siid[0] == silicon_id || c.m_siid[1] == silicon_id) return &c;
  }
  internal_error("Invalid Silicon ID", __LINE__);
  return &m_cfi_constants.front();
}

uint32_t PGMIO_PCF_FILE_INFO::get_next_physical_flash_block(uint32_t address) const {
  if (!m_linden_constants.empty()) {
    for (uint32_t block : m_linden_constants.front().m_block_address) {
      // Stored block addresses are doubled to get byte addresses, in 64 bits so the doubling can't
      // wrap. The comparison is strict: with blocks 0x8000 and 0x10000, address 0x10000 gives
      // 0x20000, not itself. The first match in list order is returned, so it is the nearest block
      // only when the list ascends.
      const uint64_t byte_address = static_cast<uint64_t>(block) * 2;
      if (byte_address > address) return static_cast<uint32_t>(byte_address);
    }
  }
  // Reached when there are no blocks or none lies beyond the address.
  return address + 1;
}

bool PGMIO_PCF_FILE_INFO::check_for_flash_boundry(uint32_t family, uint32_t address) const {
  // Family 23 uses fixed 0x2000 steps and needs no block list. Family 34 needs an exact match with
  // a stored block address, compared without doubling. Other families have no boundaries here.
  if (family == 23) return (address % 0x2000) == 0;
  if (family == 34) {
    if (m_linden_constants.empty()) return false;
    const auto& blocks = m_linden_constants.front().m_block_address;
    return std::find(blocks.begin(), blocks.end(), address) != blocks.end();
  }
  return false;
}

uint32_t PGMIO_PCF_FILE_INFO::get_local_upd_page1_top_addr(bool bottom, uint32_t page_start,
                                                           uint32_t page_end) const {
  if (m_linden_constants.empty()) {
    internal_error("Invalid Silicon ID", __LINE__);
    return 0;
  }
  const auto& linden = m_linden_constants.front();
  const uint64_t top = linden.m_top_address;
  const uint64_t option = linden.m_option_bits_addr;
  const uint64_t s = page_start;
  const uint64_t a = page_end;
  uint64_t r = 0;
  // An end of 0xFFFFFFFF means that no page end is given, so the size is derived from the top
  // address and, when not bottom, the blocks below the option bits.
  if (page_end == 0xFFFFFFFFu) {
    if (bottom) {
      r = top - s + 1;
    } else {
      // The block address just before the first one (doubled) past the option bits.
      uint64_t before = 0;
      const auto& blocks = linden.m_block_address;
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (static_cast<uint64_t>(blocks[i]) * 2 > option) {
          // Stays 0 when the very first block is already past the option bits, and also when no
          // block is. With doubled blocks 0x10000, 0x20000 and 0x30000 and option bits at 0x28000,
          // the result is 0x20000.
          before = i > 0 ? static_cast<uint64_t>(blocks[i - 1]) * 2 : 0;
          break;
        }
      }
      r = top - s + 1 + before;
    }
  } else {
    // An end below the option bits is taken as wrapped round: the span from the start to the top
    // plus the span from 0 to the end. Otherwise it is the plain inclusive length. With top 999,
    // start 900, option bits at 500 and end 99 this gives 100 + 99 + 1 = 200.
    r = (a < option ? top - s + 1 : 0) + (a < option ? a : a - s) + 1;
  }
  const uint32_t r32 = static_cast<uint32_t>(r);
  // Rounds down to a multiple of 10 bytes (80 bits): 1005 bytes are 8040 bits, which become 8000
  // bits, or 1000 bytes. The order of the integer divisions does the rounding, and the 64-bit
  // product keeps the times 8 from overflowing.
  return static_cast<uint32_t>(static_cast<uint64_t>(r32) * 8 / 80 * 80 / 8);
}

void PGMIO_PCF_FILE_INFO::get_default_cfg_dev(uint32_t family, uint32_t passive_mode,
                                              std::string& out) const {
  out = m_f2p_constants.m_default_cfg_dev;
  // Must come before the family overrides, so that mode 7 keeps the stored name.
  if (passive_mode == 7) return;
  if (family == 6) out = "CDE";
  if (family == 9 || family == 32) out = "CDC";
}

const std::vector<uint16_t>* PGMIO_PCF_FILE_INFO::get_ptag_list(const std::string& name) const {
  const auto it = m_pgmio_ptag_list_map.find(name);
  if (it == m_pgmio_ptag_list_map.end()) {
    internal_error("No tag list Found", __LINE__);
    return nullptr;
  }
  // Points into the map. Adding lists under other names leaves it valid, while storing under the
  // same name changes the contents it refers to.
  return &it->second;
}

// ---------------------------------------------------------------- PGMIO_PCF_ENTRY

const PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_ENTRY::get_pcf_file_info() const {
  if (!m_file_info) {
    internal_error("No PCF Info Found", __LINE__);
    return nullptr;
  }
  return m_file_info.get();
}

PGMIO_PCF_FILE_INFO_LIST* PGMIO_PCF_ENTRY::get_pcf_file_info() {
  if (!m_file_info) {
    internal_error("No PCF Info Found", __LINE__);
    return nullptr;
  }
  return m_file_info.get();
}

void PGMIO_PCF_ENTRY::insert_pcf_file_info(const PGMIO_PCF_FILE_INFO_LIST& list) {
  // The copy is made before the old list is destroyed, so the entry's own list may be passed in.
  // Pointers from earlier get_pcf_file_info calls dangle afterwards.
  m_file_info = std::make_unique<PGMIO_PCF_FILE_INFO_LIST>(list);
}

// ---------------------------------------------------------------- PGMIO_PCF_INFO

bool PGMIO_PCF_INFO::examine_control_file() {
  // Old results are dropped first, so neither an empty tree nor a failure leaves the previous
  // device's buffer behind. An empty tree counts as success with an empty buffer.
  m_mapped_tree.clear();
  m_jed_buf.clear();
  m_jed_bits = 0;
  if (m_tree == nullptr || m_tree->empty()) return true;
  // One mapping record per tree record: the data fields' extents, kept as bytes
  // (rows and columns of each field, 16 bits each, low byte first).
  for (const auto& record : *m_tree) {
    std::vector<uint8_t> mapping;
    for (const auto& f : record.m_data_fields) {
      // Each field takes 8 bytes in this fixed order, columns before rows. A start column of
      // 0x0123 is stored as 0x23, 0x01.
      for (uint16_t v : {f.m_start_col, f.m_start_row, f.m_n_cols, f.m_n_rows}) {
        mapping.push_back(static_cast<uint8_t>(v));
        mapping.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    m_mapped_tree.push_back(std::move(mapping));
  }
  const auto& first = m_tree->front();
  uint64_t bits = 0;
  // The stored count and the list are separate members, so the smaller one bounds the loop.
  const size_t n = std::min<size_t>(first.m_n_jedec_fields, first.m_jedec_list.size());
  for (size_t i = 0; i < n; ++i) {
    bits += static_cast<uint64_t>(first.m_jedec_list[i].m_n_cols) * first.m_jedec_list[i].m_n_rows;
  }
  // The bit count is kept in 32 bits, so a larger total is refused before the buffer is allocated.
  if (bits > 0xFFFFFFFFull) return false;
  uint8_t fill = 0;
  if (first.m_device_constants.m_programmable) {
    // A set 0x80 flag or a device_technology of 1 in the first parameter record means that erased
    // bits read as ones. Non-programmable devices keep a zero fill.
    const bool erased_high =
        (!first.m_parameters.empty() && (first.m_parameters.front().flags & 0x80) != 0) ||
        (!first.m_parameters.empty() && first.m_parameters.front().get("device_technology") == 1);
    fill = erased_high ? 0xFF : 0x00;
  }
  try {
    // The extra byte holds a last partial byte and keeps the buffer non-empty: 21 bits take 3
    // bytes, and 16 bits also take 3.
    m_jed_buf.assign(static_cast<size_t>(bits / 8 + 1), fill);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set only once the buffer exists, so after a failure the bit count stays 0 and matches the
  // empty buffer.
  m_jed_bits = static_cast<uint32_t>(bits);
  return true;
}

bool PGMIO_PCF_INFO::init_prog_data(const uint8_t* data, uint32_t size, uint32_t offset) {
  if (data == nullptr) return false;
  // Added in 64 bits, because a 32-bit sum could wrap and let an out-of-range copy through. A
  // refused range leaves the buffer untouched.
  const uint64_t end = static_cast<uint64_t>(offset) + size;
  if (end > m_jed_buf.size()) return false;
  std::memcpy(m_jed_buf.data() + offset, data, size);
  return true;
}

bool PGMIO_PCF_INFO::take_tree(PGM_DEVICE* device) {
  if (device == nullptr || device->get_pcf_info() == nullptr) {
    internal_error("device->get_pcf_info() != NULL", __LINE__);
    return false;
  }
  // The container is asked with the lower-cased name. The result may be null, which the callers
  // test after their family check.
  m_tree = device->get_pcf_info()->get_pcf_file_info(gen_lower(device->get_pcf()));
  return true;
}

bool PGMIO_PCF_INFO::generate_tree(PGM_DEVICE* device) {
  if (!take_tree(device)) return false;
  m_pof_filename =
      FIO_PATH::join(FIO_PATH(m_pof_filename).get_directory(), gen_lower(device->get_pcf())).str();
  const uint32_t family = device->get_family_type();
  // These families succeed even with a null or empty tree, so this return has to precede the
  // record check.
  if (family == 7 || family == 23) return true;
  // Without records there is nothing to program from.
  if (m_tree == nullptr || m_tree->empty()) return false;
  if (m_tree->front().m_device_constants.m_programmable) return load_control_file();
  return true;
}

bool PGMIO_PCF_INFO::generate_tree(const PGMIO_BITFIELD* bitfield, PGM_DEVICE* device,
                                   const MIMG_BASE* image, const std::string& user_display_name) {
  if (bitfield == nullptr) {
    internal_error("bitfield != NULL", __LINE__);
    return false;
  }
  if (!take_tree(device)) return false;
  m_mem_image = image;
  m_user_display_name = user_display_name;
  const uint32_t family = device->get_family_type();
  if (family != 7 && family != 23) {
    if (m_tree == nullptr || m_tree->empty()) return false;
    if (m_tree->front().m_device_constants.m_programmable) {
      // Must run before the copy: it sizes the buffer, sets the erased fill and updates
      // m_jed_bits, which limits the copy below.
      if (!load_control_file()) return false;
      // Whole bytes first, then the bits of a last partial byte over the
      // erased (or zeroed) fill.
      const uint32_t bits = std::min(bitfield->get_bit_size(), m_jed_bits);
      const uint32_t bytes = std::min<uint32_t>(bits / 8, bitfield->get_byte_size());
      if (bytes > 0 && !init_prog_data(bitfield->get_base_address(), bytes, 0)) return false;
      // Can reach 8 or more when the bitfield's byte size is shorter than its bit size implies.
      // Its bytes are then used up, and the condition below skips the step.
      const uint32_t rest = bits - bytes * 8;
      if (rest > 0 && rest < 8 && bytes < bitfield->get_byte_size()) {
        // Bit 0 is the lowest bit of a byte, so the low bits come from the bitfield and the high
        // ones keep the fill. For 21 bits, 2 whole bytes are copied and rest is 5, giving keep
        // 0xE0 and take 0x1F.
        const uint8_t keep = static_cast<uint8_t>(0xFFu << rest);
        const uint8_t take = static_cast<uint8_t>(~keep);
        m_jed_buf[bytes] = static_cast<uint8_t>((m_jed_buf[bytes] & keep) |
                                                (bitfield->get_base_address()[bytes] & take));
      }
    }
  }
  // Also reached for families 7 and 23 and for non-programmable devices, whose buffer isn't
  // touched here. The failure returns above leave the flag as it was.
  m_obj_loaded = true;
  return true;
}
