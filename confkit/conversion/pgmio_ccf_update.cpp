// Remote and local update: the settings an enhanced configuration device
// image carries in its option bits (read back exactly as the enhanced device
// mapping writes them), the size of the data its page table names, and the
// writer of one device image as a Programmer Object File.
#include <algorithm>
#include <array>
#include <string>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"

namespace {

constexpr uint32_t kFamilySerialCfg = 7;
// One page table entry: a 23-bit word address and a 25-bit size in 4-bit units.
constexpr uint32_t kTableEntryBytes = 6;

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

uint32_t family(const PGM_DEVICE* d) { return d ? static_cast<uint32_t>(d->get_family_type()) : 0; }

// n (at most 32) bits of data from bit position pos, least significant first;
// false when they do not all lie inside the n_bytes bytes.
bool read_bits(const uint8_t* data, size_t n_bytes, uint64_t pos, uint32_t n, uint32_t& value) {
  if (data == nullptr || n > 32 || pos + n > uint64_t{n_bytes} * 8) return false;
  uint32_t v = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t j = pos + k;
    if ((data[j / 8] >> (j % 8)) & 1u) v |= 1u << k;
  }
  value = v;
  return true;
}

// The byte at which the page table entry of slot s starts.
uint64_t entry_byte(uint32_t base, uint32_t table_position, uint32_t s) {
  return (uint64_t{base} + table_position) / 8 + uint64_t{kTableEntryBytes} * s;
}

// True when the entry of every used slot (bit clear in page_byte) lies inside
// the data.
bool used_entries_inside(size_t n_bytes, uint8_t page_byte, uint32_t table_position, uint32_t base) {
  for (uint32_t s = 0; s < 8; ++s) {
    if ((page_byte >> s) & 1u) continue;
    if (entry_byte(base, table_position, s) + kTableEntryBytes > n_bytes) return false;
  }
  return true;
}

}  // namespace

bool PGMIO_CCF::get_ru_info(const PGMIO_BITFIELD* bitfield, const PGM_DEVICE* device, PGMIO_FILE_OPTIONS* options,
                            uint8_t& page_byte, bool remote, PGMIO_FLASH_MAPPING* mapping) {
  if (bitfield == nullptr || device == nullptr || options == nullptr) {
    internal_error("(bitfield != NULL) && (device != NULL) && (options != NULL)", __LINE__);
    return false;
  }
  if (family(device) == kFamilySerialCfg) {
    options->set_mode(PGMIO_ACTIVE_SERIAL);
    if (const PGMIO_FLASH_MAPPING* own = bitfield->get_flash_mapping()) {
      const size_t n = std::min<size_t>(own->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK), 8);
      page_byte = static_cast<uint8_t>(~((1u << n) - 1u));
    }
  }
  const bool has = remote ? bitfield->is_remote_update() : bitfield->is_local_update();
  if (!has) {
    pgmio_report(OPGMIO_NON_RMT_UPD_POF(remote ? "remote" : "local"));
    return false;
  }
  if (!cfg_device_takes_update(device)) {
    pgmio_report(OPGMIO_CFG_DEVICE_DONT_SUP_RU(device->get_name()));
    return false;
  }
  PGM_DEVICE* d = const_cast<PGM_DEVICE*>(device);
  const PGMIO_PCF_FILE_INFO* rec = d->get_pcf_info() ? d->get_pcf_info()->get_first(d->get_pcf()) : nullptr;
  if (rec == nullptr || rec->get_linden_constants_list().empty()) {
    internal_error("linden != NULL", __LINE__);
    return false;
  }
  const uint64_t base64 = uint64_t{rec->get_linden_constants(0xFFFF)->m_option_bits_addr} * 8;
  if (base64 > 0xFFFFFFFFu) {
    internal_error("option bits address * 8 <= 0xFFFFFFFF", __LINE__);
    return false;
  }
  const uint32_t base = static_cast<uint32_t>(base64);
  // The old file is outside input: every field must lie inside its data.
  const uint8_t* data = bitfield->get_base_address();
  const size_t n_bytes = bitfield->data().size();

  // The option bits, field by field, as the enhanced device mapping writes
  // them: the width code, the user code, the divider code, the oscillator
  // index and the page flags as numbers, the other flags 1 when on, and the
  // update flags (option 11) and page-select bits (option 30) 0 when they hold.
  uint32_t width_code = 0;
  std::array<bool, 3> update_flags = {false, false, false};  // fast parallel, auto user code, bottom boot
  bool have_divider = false;
  uint32_t divider_code = 0;
  bool divide_15 = false;
  bool divide_25 = false;
  std::array<uint8_t, 8> page_values;
  page_values.fill(0xFF);
  uint32_t table_position = 0;
  bool have_table = false;
  for (const PGMIO_PCF_OPTIONS& o : rec->get_options_list()) {
    const uint32_t id = static_cast<uint32_t>(o.m_option);
    const uint64_t at = base64 + o.m_position;
    const uint32_t width = o.m_size;
    if (id == PCF_OPT_PAGE_TABLE) {
      // Only its position: the entries of the used pages are read below.
      table_position = o.m_position;
      have_table = true;
      continue;
    }
    if (at + width > uint64_t{n_bytes} * 8) {
      internal_error("(option_address + option_size) <= bitfield size", __LINE__);
      return false;
    }
    uint32_t value = 0;
    const uint32_t n = std::min<uint32_t>(width, 32);
    read_bits(data, n_bytes, at, n, value);
    switch (id) {
      case PCF_OPT_DATA_WIDTH:
        width_code = value;
        break;
      case PCF_OPT_DISABLE_PULLUPS:
        if (value & 1u) options->set_prog_res(true);
        break;
      case PCF_OPT_INTERNAL_CLOCK: {
        const bool internal = (value & 1u) != 0;
        options->set_use_internal_clock(internal);
        options->set_use_external_clock(!internal);
        break;
      }
      case PCF_OPT_JTAG_USER_CODE:
        if (width != 32) {
          internal_error("(*list_iter)->m_size == 32", __LINE__);
          break;
        }
        options->set_eprom_jtag_code(value);
        break;
      case PCF_OPT_UPDATE_FLAGS:
        for (uint32_t k = 0; k < 3 && k < width; ++k) update_flags[k] = ((value >> k) & 1u) == 0;
        break;
      case PCF_OPT_CCLKDIV:
        have_divider = true;
        divider_code = value;
        break;
      case PCF_OPT_CCLKDIV15:
        divide_15 = (value & 1u) != 0;
        if (divide_15) options->set_cclkdiv15(true);
        break;
      case PCF_OPT_CCLKDIV25:
        divide_25 = (value & 1u) != 0;
        if (divide_25) options->set_cclkdiv25(true);
        break;
      case PCF_OPT_COMPRESSION:
        if (value & 1u) options->set_use_compression(true);
        break;
      case PCF_OPT_CLOCK_FREQUENCY:
        options->set_clock_frequency_bits(value);
        break;
      case PCF_OPT_PAGE_SELECT:
        if (page_byte == 0) {
          uint8_t used = 0xFF;
          for (uint32_t k = 0; k < 8 && k < width; ++k) {
            if (((value >> k) & 1u) == 0) used = static_cast<uint8_t>(used & ~(1u << k));
          }
          // A local-update image marks the slot of its update page as used
          // too; only page 0 holds the old data.
          page_byte = remote ? used : 0xFE;
        }
        break;
      case PCF_OPT_PAGE_FLAGS: {
        const uint32_t entry = width / 8;
        for (uint32_t s = 0; s < 8 && entry > 0 && entry <= 8; ++s) {
          uint32_t v = 0;
          read_bits(data, n_bytes, at + uint64_t{s} * entry, entry, v);
          page_values[s] = static_cast<uint8_t>(v);
        }
        break;
      }
      default:
        break;
    }
  }
  // Option 24 holds the divisor less one, 0 for the two half divisors, which
  // options 26 and 27 name.
  if (have_divider || divide_15 || divide_25) {
    options->set_clock_divisor(divide_15 ? 1.5 : divide_25 ? 2.5 : divider_code + 1.0);
  }

  uint32_t size = 0;
  if (have_table) {
    if (!used_entries_inside(n_bytes, page_byte, table_position, base)) {
      internal_error("page table entry <= bitfield size", __LINE__);
      return false;
    }
    const size_t first_page = mapping ? mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK) : 0;
    size = get_size_of_pof_data(data, n_bytes, page_byte, table_position, base, mapping);
    if (mapping != nullptr) {
      size_t k = first_page;
      for (uint32_t s = 0; s < 8; ++s) {
        if ((page_byte >> s) & 1u) continue;
        mapping->set_page_flag(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK, k++,
                               static_cast<uint8_t>(page_values[s] + 1));
      }
    }
  }
  options->set_rmt_upt_options(0xFF, update_flags[1], update_flags[2], update_flags[0], size);

  switch (width_code) {
    case 0: options->set_mode(PGMIO_PASSIVE_SERIAL); break;
    case 2: options->set_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(2)); break;
    case 4: options->set_mode(static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(1)); break;
    case 6:
      options->set_mode(update_flags[0] ? PGMIO_FAST_PARALLEL : static_cast<PGMIO_PASSIVE_PROGRAMMING_MODE>(3));
      break;
    default:
      internal_error("width code 0, 2, 4 or 6", __LINE__);
      return false;
  }
  return true;
}

uint32_t PGMIO_CCF::get_size_of_pof_data(const uint8_t* data, size_t n_bytes, uint8_t page_byte,
                                         uint32_t table_position, uint32_t base, PGMIO_FLASH_MAPPING* mapping) {
  if (table_position % 8 != 0) {
    internal_error("(master_page_option_address %8) == 0", __LINE__);
    return 0;
  }
  if ((data == nullptr && page_byte != 0xFF) || !used_entries_inside(n_bytes, page_byte, table_position, base)) {
    internal_error("page table entry <= bitfield size", __LINE__);
    return 0;
  }
  uint64_t end_word = 0;
  uint64_t end_units = 0;
  for (uint32_t s = 0; s < 8; ++s) {
    if ((page_byte >> s) & 1u) continue;
    const uint8_t* entry = data + entry_byte(base, table_position, s);
    uint64_t bits = 0;
    for (uint32_t b = 0; b < kTableEntryBytes; ++b) bits |= uint64_t{entry[b]} << (8 * b);
    const uint64_t word = bits & 0x7FFFFFu;
    const uint64_t units = (bits >> 23) & 0x1FFFFFFu;
    if (mapping != nullptr) {
      const uint32_t size = static_cast<uint32_t>(units * 4);
      mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN_BLOCK,
                        std::make_unique<PGMIO_FLASH_BLOCK>(static_cast<uint32_t>(word * 2), nullptr, size, size,
                                                            "Page_" + std::to_string(s)));
    }
    if (word != 0 && word > end_word) {
      end_word = word;
      end_units = units;
    }
  }
  const uint64_t end_bits = (end_word + (end_units * 4 + 15) / 16) * 16;
  // No page, or a last page below the option bits: nothing of the data is used.
  if (end_bits <= base) return 0;
  const uint64_t size_in_bits = end_bits - base;
  if (size_in_bits % 8 != 0) internal_error("(size_in_bits % 8) == 0", __LINE__);
  return static_cast<uint32_t>(size_in_bits);
}

bool PGMIO_CCF::write_pof(const FIO_PATH& path, const PGMIO_BITFIELD* bitfield, PGM_DEVICE* device,
                          std::vector<std::string>* report) {
  if (bitfield == nullptr || device == nullptr) {
    internal_error("(bitfield != NULL) && (device != NULL)", __LINE__);
    return false;
  }
  PGMIO_POFIO writer(device, "pof");
  return writer.write(path.str(), bitfield, device->get_name(), nullptr, report);
}
