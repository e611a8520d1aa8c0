// The steps that the mappings of every kind of configuration device share:
// creation by user family, the option bits, the automatic user code and the
// placement of Intel HEX user data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "confkit/conversion/pgmio_asc_mapping.h"
#include "confkit/conversion/pgmio_cfi_mapping.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/conversion/pgmio_linden_mapping.h"
#include "confkit/conversion/pgmio_old_cfg_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_hex_reader.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/tunables.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

// Puts n bits of src (least significant first) at bit position pos of dst.
void copy_bits(std::vector<uint8_t>& dst, uint32_t pos, uint32_t n, const uint8_t* src,
               uint32_t src_bits) {
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t at = pos + k;
    // Bits past src_bits, or all of them when src is null, are written as 0, so a short value
    // clears the rest of its field: 8 source bits in a 32-bit field leave 24 zeros. The caller
    // must have checked that pos + n lies within dst.
    const bool bit = k < src_bits && src != nullptr && ((src[k / 8] >> (k % 8)) & 1u) != 0;
    uint8_t& byte = dst[at / 8];
    if (bit)
      byte = static_cast<uint8_t>(byte | (1u << (at % 8)));
    else
      byte = static_cast<uint8_t>(byte & ~(1u << (at % 8)));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

std::unique_ptr<PGMIO_FLASH_MAPPING> PGMIO_FLASH_MAPPING::create(PGMIO_MAPPING_SOURCE& conversion,
                                                                 PGM_CHAIN_ELEMENT* device) {
  if (device == nullptr) {
    internal_error("device != NULL", __LINE__);
    return nullptr;
  }
  const PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  const std::string name = options ? options->get_configuration_eprom() : conversion.get_device();
  msg_local_vdebug("PGMIO", "Configuration EPROM is %s", name.c_str());
  // The layout data come from the chain element, while the device record that selects the class is
  // looked up by name. pcf stays null when there is no info or its tree is empty, so the steps
  // below test m_pcf before they use it.
  const PGMIO_PCF_FILE_INFO* pcf = nullptr;
  if (const PGMIO_PCF_INFO* info = device->get_pcf_info()) {
    if (const PGMIO_PCF_FILE_INFO_LIST* tree = info->get_tree(); tree && !tree->empty())
      pcf = &tree->front();
  }
  const PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(name);
  if (eprom == nullptr) {
    internal_error("eprom_device != NULL", __LINE__);
    return nullptr;
  }
  std::unique_ptr<PGMIO_FLASH_MAPPING> mapping;
  switch (static_cast<uint32_t>(eprom->get_user_family_type())) {
    case 7:
      mapping = std::make_unique<PGMIO_ASC_MAPPING>(pcf);
      break;
    case 12:
    case 13:
      mapping = std::make_unique<PGMIO_OLD_CFG_DEV_MAPPING>(pcf);
      break;
    case 23:
      mapping = std::make_unique<PGMIO_CFI_MAPPING>(pcf);
      break;
    case 34:
      mapping = std::make_unique<PGMIO_LINDEN_MAPPING>(pcf);
      break;
    default:
      internal_error("unknown configuration device", __LINE__);
      return nullptr;
  }
  // Needed before the mapping is used: get_user_family() returns 0 without a device, and
  // place_hex_files() passes the reader a flag that depends on that family.
  mapping->set_device(eprom);
  return mapping;
}

uint32_t PGMIO_FLASH_MAPPING::get_user_family() const {
  return m_device ? static_cast<uint32_t>(m_device->get_user_family_type()) : 0;
}

std::string PGMIO_FLASH_MAPPING::get_device_name(const PGMIO_MAPPING_SOURCE& conversion) const {
  if (m_device) return m_device->get_name();
  return conversion.get_device();
}

void PGMIO_FLASH_MAPPING::report_cant_fit(const PGMIO_MAPPING_SOURCE& conversion,
                                          const std::string& area) {
  if (conversion.compiler_flow())
    pgmio_report(WPGMIO_CANT_FIT_ASM());
  else
    pgmio_report(OPGMIO_CANT_FIT(area));
}

// Copies the geometry of each block but passes a null data pointer, so the new pages describe
// where something lies without its bytes. Null entries are dropped, not kept as empty pages.
void PGMIO_FLASH_MAPPING::add_layout_copies(int kind, const PGMIO_FLASH_BLOCK_LIST& list) {
  for (const auto& b : list) {
    if (!b) continue;
    add_page(kind, std::make_unique<PGMIO_FLASH_BLOCK>(b->get_address(), nullptr, b->get_size(),
                                                       b->get_n_bits_used(), b->get_name(),
                                                       b->get_flag(), b->get_offset(),
                                                       b->is_locked()));
  }
}

// ---------------------------------------------------------------------------
// Option bits

const PGMIO_PCF_OPTIONS* PGMIO_FLASH_MAPPING::find_option_definition(uint32_t identifier) const {
  // A null result means that the device defines no such option, and callers then leave out the
  // step that needs it.
  if (!m_pcf) return nullptr;
  for (const PGMIO_PCF_OPTIONS& o : m_pcf->get_options_list())
    if (static_cast<uint32_t>(o.m_option) == identifier) return &o;
  return nullptr;
}

void PGMIO_FLASH_MAPPING::build_option_bits(const PGMIO_MAPPING_SOURCE& conversion, bool first,
                                            uint32_t user_code, uint32_t address) {
  const uint32_t register_bits = m_pcf ? m_pcf->get_size_of_option_register() : 0;
  // Rounds up to whole bytes, so a 12-bit register gives 2 bytes. The range check below and the
  // size of the finished block both use this rounded size.
  const uint32_t register_bytes = (register_bits + 7) / 8;
  std::vector<uint8_t> area(register_bytes, first ? 0x00 : 0xFF);
  if (!first && area.size() > 3) area[3] = 1;
  const PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  const bool force_no_error = cfg_is_on("force_cd_no_error", false);
  if (m_pcf) {
    for (const PGMIO_PCF_OPTIONS& o : m_pcf->get_options_list()) {
      const uint32_t id = static_cast<uint32_t>(o.m_option);
      if (id < 1 || id > 36) {
        internal_error("Illegal option bit", __LINE__);
        continue;
      }
      const uint32_t pos = o.m_position;
      const uint32_t width = o.m_size;
      // The sum is formed in 64 bits so that a large position cannot wrap to a small one.
      // copy_bits() has no bounds check of its own and relies on this test.
      if (uint64_t{pos} + width > uint64_t{register_bytes} * 8) {
        internal_error("(position + size) <= option register", __LINE__);
        continue;
      }
      // The code is split with its least significant byte first, the order in which copy_bits()
      // reads. In a field wider than 32 bits the upper bits become 0.
      if (id == PCF_OPT_JTAG_USER_CODE) {
        uint8_t bytes[4] = {static_cast<uint8_t>(user_code), static_cast<uint8_t>(user_code >> 8),
                            static_cast<uint8_t>(user_code >> 16),
                            static_cast<uint8_t>(user_code >> 24)};
        copy_bits(area, pos, width, bytes, 32);
        continue;
      }
      if (id == PCF_OPT_DATA_WIDTH) {
        const uint32_t mode = options ? static_cast<uint32_t>(options->get_mode()) : 0;
        uint8_t code = 0;
        switch (mode) {
          case 0:
            code = 0;
            break;
          case 1:
            code = 4;
            break;
          case 2:
            code = 2;
            break;
          case 3:
          case 6:
            code = 6;
            break;
          default:
            internal_error("illegal mode", __LINE__);
            break;
        }
        // A field of width 0 can pass the range check with pos just past the last byte, so the
        // width is tested before the area is indexed.
        if (width > 0) area[pos / 8] = static_cast<uint8_t>(area[pos / 8] | code);
        continue;
      }
      if (id == PCF_OPT_SOF_OPTION_FLAG && force_no_error) {
        const std::vector<uint8_t> ones((width + 7) / 8, 0xFF);
        copy_bits(area, pos, width, ones.data(), width);
        continue;
      }
      const PGMIO_OPTION value =
          options ? options->get_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(id))
                  : PGMIO_OPTION();
      if (value.get_option() != PCF_OPT_NONE) {
        copy_bits(area, pos, width, static_cast<const unsigned char*>(value), value.n_bits());
      } else {
        // Counts the default bits that are really there: 16 declared bits with a single data byte
        // give 8. This keeps the copy below from reading past the end of the default data.
        const uint32_t stored = o.m_n_default_data_bits > 0
                                    ? std::min<uint32_t>(static_cast<uint32_t>(o.m_n_default_data_bits),
                                                         static_cast<uint32_t>(o.m_default_data.size()) * 8)
                                    : 0;
        // A default shorter than its field is not copied; its lowest bit is repeated instead, so
        // an 8-bit field with a 1-bit default of 1 becomes 0xFF. An empty default gives zeros.
        if (stored < width) {
          const bool flag = !o.m_default_data.empty() && (o.m_default_data[0] & 1u) != 0;
          const std::vector<uint8_t> fill((width + 7) / 8, flag ? 0xFF : 0x00);
          copy_bits(area, pos, width, fill.data(), width);
        } else {
          copy_bits(area, pos, width, o.m_default_data.data(), stored);
        }
      }
    }
  }
  set_option_block(address, area.empty() ? nullptr : area.data(), register_bytes * 8,
                   "OPTION BITS");
}

void PGMIO_FLASH_MAPPING::apply_auto_usercode(PGMIO_BITFIELD& image) const {
  // Replaces the user code field in the image by a checksum computed from that image. It takes the
  // field's address from the option block, so build_option_bits() must have run, and a later
  // change to the image would leave the checksum out of date.
  const PGMIO_PCF_OPTIONS* o = find_option_definition(PCF_OPT_JTAG_USER_CODE);
  if (!o) return;
  // The field is written byte by byte below, so its position and size must both be whole bytes.
  if (o->m_position % 8 != 0) {
    internal_error("(addr % 8) == 0", __LINE__);
    return;
  }
  if (o->m_size % 8 != 0) {
    internal_error("(size % 8) == 0", __LINE__);
    return;
  }
  // With the option bits at 0x8000 and the field at bit 64, start_bit is 262208, which is byte
  // 0x8008 of the image.
  const uint64_t start_bit = uint64_t{get_option_block_address()} * 8 + o->m_position;
  if (start_bit + o->m_size > uint64_t{image.get_byte_size()} * 8) {
    internal_error("user code field inside the image", __LINE__);
    return;
  }
  const uint32_t checksum =
      image.compute_checksum(false, static_cast<uint32_t>(start_bit), o->m_size);
  uint8_t* field = image.get_base_address() + start_bit / 8;
  for (uint32_t i = 0; i < o->m_size / 8; ++i)
    field[i] = i < 4 ? static_cast<uint8_t>(checksum >> (8 * i)) : 0;
}

// ---------------------------------------------------------------------------
// Intel HEX user data

int PGMIO_FLASH_MAPPING::place_hex_files(int kind, uint32_t first, uint32_t last,
                                         const PGMIO_MAPPING_SOURCE& conversion) {
  // Returns 0 when the data are placed or there are none, 1 when they do not fit, 3 when the file
  // cannot be read and 4 for input that is refused. Keep the codes apart: the caller turns 1 into
  // a message about the area.
  const HEX_FILE* file = nullptr;
  size_t count = 0;
  if (kind == PGMIO_BOTTOM_BOOT) {
    count = conversion.get_n_bottom_boot_files();
    if (count == 1) file = conversion.get_bottom_boot_file(0);
  } else if (kind == PGMIO_TOP_BOOT || kind == PGMIO_MAIN_BLOCK) {
    // Main block and top boot files share one area, so their counts are added: one of each makes 2
    // and is refused.
    count = conversion.get_n_main_block_files() + conversion.get_n_top_boot_files();
    if (count == 1)
      file = conversion.get_n_main_block_files() == 1 ? conversion.get_main_block_file(0)
                                                      : conversion.get_top_boot_file(0);
  } else {
    internal_error("unknown flash sector type", __LINE__);
    return 4;
  }
  if (count == 0) return 0;
  if (count > 1 || file == nullptr) {
    pgmio_report(OPGMIO_MULTIPLE_HEX_FILES());
    return 4;
  }
  const std::string file_name = file->get_path().get_file_name();
  if (kind != PGMIO_BOTTOM_BOOT) append_main_hex_file_name(file_name);

  PGMIO_HEX_READER reader;
  if (!reader.read(file->get_path(), get_user_family() == 7)) return 3;
  PGMIO_HEX_SEGMENT_LIST runs = reader.take_segments();
  if (runs.empty()) return 0;  // a file without data places nothing
  auto abs_start = [](const PGMIO_HEX_SEGMENT& r) { return uint64_t{r.start} + r.base; };
  // The steps below compare a run with its predecessor alone and take the first run as the lowest
  // address, so they depend on this order.
  std::stable_sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) {
    return abs_start(a) < abs_start(b);
  });
  uint64_t data_end = 0;
  for (const auto& r : runs) data_end = std::max(data_end, uint64_t{r.end} + 1 + r.base);

  const uint64_t area_first = first;
  const uint64_t area_end = uint64_t{last} + 1;  // exclusive
  if (area_end <= area_first) return 1;
  const bool absolute = file->is_absolute();

  // The runs' bytes with 0xFF in their gaps, from the block address on.
  uint64_t block_address = 0;
  uint64_t running = 0;
  uint64_t previous_end = 0;
  uint64_t highest = 0;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < runs.size(); ++i) {
    const PGMIO_HEX_SEGMENT& run = runs[i];
    const uint64_t start = abs_start(run);
    const uint64_t size = run.data.size();
    if (i > 0 && start < previous_end) {
      // Two runs claim the same addresses: the data cannot be laid out.
      pgmio_report(OPGMIO_INVALID_ABS_ADDR());
      return 4;
    }
    // Relative data keep their gaps but move as a whole. In an area from 0x1000 to 0x1FFF, runs at
    // 0x00-0x0F and 0x20-0x2F span 0x30 bytes; placed against the area's end, the first goes to
    // 0x1FD0 and the second to 0x1FF0. Bottom boot data start at the area's first address instead.
    if (!absolute) {
      if (i == 0) {
        const uint64_t span = data_end - start;
        if (span == 0) {
          internal_error("total_size > 0", __LINE__);
          return 1;
        }
        if (span > area_end - area_first) return 1;
        running = kind == PGMIO_BOTTOM_BOOT ? area_first : area_end - span;
        if (kind != PGMIO_BOTTOM_BOOT && (running & 1) != 0)
          pgmio_report(WPGMIO_HEX_FILE_NOT_WORD_ALIGN(get_main_hex_file_name()));
        block_address = running;
      } else {
        running += start - previous_end;
      }
    } else {
      // Absolute data stay at the file's addresses. A start below the area is an addressing error
      // with its own message, while running past the top is treated as not fitting.
      if (start < area_first) {
        pgmio_report(OPGMIO_INVALID_ABS_ADDR());
        return 4;
      }
      if (i == 0) block_address = start;
      running = start;
    }
    if (running + size > area_end) return 1;  // checked before the bytes are laid out
    // Grows the buffer to the end of this run, which fills the gap before it with 0xFF in the same
    // step.
    bytes.resize(static_cast<size_t>(running + size - block_address), 0xFF);
    std::copy(run.data.begin(), run.data.end(),
              bytes.begin() + static_cast<ptrdiff_t>(running - block_address));
    // Kept in the file's addresses, while running counts in flash addresses; the two can differ
    // for relative data.
    previous_end = uint64_t{run.end} + 1 + run.base;
    running += size;
    highest = std::max(highest, running);
  }
  if (highest < area_first || highest > area_end) return 1;
  // 0x1FFFFFFF bytes are 0xFFFFFFF8 bits; one byte more would wrap the 32-bit bit count to 0.
  if (bytes.size() > 0x1FFFFFFFu) return 1;  // more bits than a block can hold

  const uint32_t bits = static_cast<uint32_t>(bytes.size() * 8);
  auto block = std::make_unique<PGMIO_FLASH_BLOCK>(static_cast<uint32_t>(block_address), bytes,
                                                   bits, bits, "user");
  // Main block data go to the top boot list too, so a caller that composes them must use that
  // list.
  const int list_kind = kind == PGMIO_BOTTOM_BOOT ? PGMIO_BOTTOM_BOOT : PGMIO_TOP_BOOT;
  add_page(list_kind, std::move(block));
  set_page_name(list_kind, 0, file_name);
  return 0;
}
