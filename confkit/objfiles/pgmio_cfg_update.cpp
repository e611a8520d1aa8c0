// The update writer: a remote- or local-update page added to the device
// image of an existing Programmer Object File (page 0 of the conversion),
// written as a new Programmer Object File and, when the conversion names
// one, as an update difference file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "confkit/conversion/pgmio_ccf.h"
#include "confkit/conversion/pgmio_ccf_source.h"
#include "confkit/conversion/pgmio_flash_block.h"
#include "confkit/conversion/pgmio_flash_mapping.h"
#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgm_pcf_container.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/objfiles/pgmio_cfg_pof.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/objfiles/pgmio_pof_diff.h"
#include "confkit/platform/notices.h"

namespace {

using MAP = PGMIO_FLASH_MAPPING;

constexpr uint32_t kLindenFamily = 34;

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

const PGMIO_LINDEN_CONSTANTS* linden_constants(PGM_DEVICE* device) {
  PGM_PCF_CONTAINER* container = device->get_pcf_info();
  const PGMIO_PCF_FILE_INFO* pcf = container ? container->get_first(device->get_pcf()) : nullptr;
  if (pcf == nullptr || pcf->get_linden_constants_list().empty()) return nullptr;
  return pcf->get_linden_constants(0xFFFF);
}

// A block of the old image gets the old image's bytes from its address. On
// an enhanced configuration device a page may run past the top address and
// continue at 0 (never into the option bits at wrap_limit), as the mapping
// lays it; elsewhere wrap_limit is 0. The old image comes from a file: a
// block outside it is a corrupted file.
bool take_old_bytes(PGMIO_FLASH_BLOCK& block, const PGMIO_BITFIELD& old_image, uint64_t top,
                    uint64_t wrap_limit) {
  const size_t n = PGMIO_FLASH_BLOCK::byte_count(block.get_size());
  if (n == 0) return true;
  const uint64_t address = block.get_address();
  const uint64_t size = old_image.get_byte_size();
  if (top >= size || address > top) return false;
  const uint64_t high = std::min<uint64_t>(n, top - address + 1);
  const uint64_t low = n - high;
  if (low > wrap_limit) return false;
  const uint8_t* from = old_image.get_base_address();
  std::vector<uint8_t> data(from + address, from + address + high);
  data.insert(data.end(), from, from + low);
  // The block keeps everything but its data (a block that only described a
  // layout has none).
  block = PGMIO_FLASH_BLOCK(block.get_address(), data, block.get_size(), block.get_n_bits_used(),
                            block.get_name(), block.get_flag(), block.get_offset(), block.is_locked());
  return true;
}

// Copies every block of the old file's layout into the same list of the new
// mapping, with the old image's bytes as data.
bool copy_old_layout(const MAP& old_map, int kind, MAP& mapping, const PGMIO_BITFIELD& old_image) {
  for (size_t i = 0; i < old_map.get_n_pages(kind); ++i) {
    const PGMIO_FLASH_BLOCK* b = old_map.get_page(kind, i);
    auto copy = std::make_unique<PGMIO_FLASH_BLOCK>(b->get_address(), nullptr, b->get_size(),
                                                    b->get_size(), b->get_name());
    if (old_image.get_byte_size() == 0 ||
        !take_old_bytes(*copy, old_image, uint64_t{old_image.get_byte_size()} - 1, 0))
      return false;
    mapping.add_page(kind, std::move(copy));
  }
  return true;
}

}  // namespace

bool append_update_files(PGMIO_PAGE_RECORDS& records, PGMIO_CCF& conversion,
                         std::vector<std::string>* report) {
  if (conversion.get_n_pages() != 2) {
    internal_error("n_pages == 2", __LINE__);
    return false;
  }
  if (records.size() < 2) {
    internal_error("page_records.size() == 2", __LINE__);
    return false;
  }
  PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
  if (options == nullptr) {
    internal_error("options != NULL", __LINE__);
    return false;
  }
  msg_local_vdebug("PGMIO", "Configuration EPROM is %s", conversion.get_device().c_str());
  PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(conversion.get_device());
  if (eprom == nullptr) {
    internal_error("eprom_device != NULL", __LINE__);
    return false;
  }
  // The mapping is made for the option set's configuration device: the
  // conversion's device.
  options->set_configuration_eprom(conversion.get_device());
  PGM_CHAIN_ELEMENT eprom_element(eprom);
  eprom_element.create_pcf_tree(true);
  PGMIO_CCF_MAPPING_SOURCE source(conversion);
  std::unique_ptr<MAP> mapping = MAP::create(source, &eprom_element);
  if (!mapping) {
    internal_error("flash_map", __LINE__);
    return false;
  }

  // The old Programmer Object File: the first element of page 0, line 0.
  PGM_CHAIN_ELEMENT* old_element = conversion.get_sof_file(0, 0, 0);
  const PGMIO_BITFIELD* old_image = old_element ? old_element->get_bitfield() : nullptr;
  if (old_image == nullptr || old_element->get_device() == nullptr) {
    internal_error("element->get_bitfield() != NULL", __LINE__);
    return false;
  }

  const bool linden = static_cast<uint32_t>(eprom->get_family_type()) == kLindenFamily;
  uint64_t top = 0;
  uint64_t wrap_limit = 0;
  if (linden) {
    if (static_cast<uint32_t>(old_element->get_device()->get_family_type()) != kLindenFamily) {
      internal_error("(*iter)->get_device()->get_family_type() == DEV_FAMILY_LINDEN", __LINE__);
      return false;
    }
    const PGMIO_LINDEN_CONSTANTS* constants = linden_constants(eprom);
    if (constants == nullptr) {
      internal_error("this->get_pcf()->get_linden_constants() != NULL", __LINE__);
      return false;
    }
    top = constants->m_top_address;
    wrap_limit = constants->m_option_bits_addr;
    // The old pages (without data yet) and the update settings of the old file.
    uint8_t page_byte = 0;
    const bool remote = conversion.is_apnd_remote_update() || conversion.is_base_remote_update();
    if (!PGMIO_CCF::get_ru_info(old_image, eprom, options, page_byte, remote, mapping.get())) return false;
    if (options->get_rmt_upt_options()->m_old_bottom_boot) {
      if (mapping->get_n_pages(MAP::PGMIO_BOTTOM_BOOT) != 0) {
        internal_error("flash_map->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_BOTTOM_BOOT) == 0", __LINE__);
        return false;
      }
      const uint32_t n = constants->m_option_bits_addr;
      if (n > old_image->get_byte_size() || uint64_t{n} * 8 > 0xFFFFFFFFu) {
        pgmio_report(OPGMIO_CANNT_GENERATE_DIFF_FILE());
        return false;
      }
      mapping->add_page(MAP::PGMIO_BOTTOM_BOOT, std::make_unique<PGMIO_FLASH_BLOCK>(
                                                     0, old_image->get_base_address(), n * 8, n * 8,
                                                     "bottom_boot"));
    }
  } else {
    const PGMIO_SEC_BITFIELD* sec = old_image->get_sec_bitfield();
    if (sec == nullptr) {
      internal_error("element->get_bitfield()->get_sec_bitfield() != NULL", __LINE__);
      return false;
    }
    const MAP* old_map = sec->get_flash_mapping();
    if (old_map == nullptr) {
      internal_error("old_flash_map != NULL", __LINE__);
      return false;
    }
    if (!copy_old_layout(*old_map, MAP::PGMIO_TOP_BOOT, *mapping, *old_image) ||
        !copy_old_layout(*old_map, MAP::PGMIO_MAIN_BLOCK, *mapping, *old_image)) {
      pgmio_report(OPGMIO_CANNT_GENERATE_DIFF_FILE());
      return false;
    }
  }

  // The update replaces the old page its page number names, at that page's
  // address; otherwise it is added after the old pages.
  bool result = true;
  bool replaced = false;
  const uint8_t update_flags = conversion.get_page_flags(1);
  const uint32_t update_start = conversion.get_start_address(1);
  for (size_t i = 0; result && i < mapping->get_n_pages(MAP::PGMIO_MAIN_BLOCK); ++i) {
    PGMIO_FLASH_BLOCK* old_page = mapping->get_page(MAP::PGMIO_MAIN_BLOCK, i);
    if (i < 8 && update_flags == (1u << i)) {
      if (update_start != old_page->get_address()) {
        // The text names its second argument first: "Page start address
        // <new> do not match original page start address <old>".
        pgmio_report(OPGMIO_INVALID_START_ADDR_SPECIFIED(static_cast<int32_t>(old_page->get_address()),
                                                         static_cast<int32_t>(update_start)));
        return false;
      }
      // The page is built as page i where the conversion has one, else as
      // the update page (at the same address, as just checked).
      if (!conversion.set_page(static_cast<uint32_t>(i))) conversion.set_page(1);
      std::unique_ptr<PGMIO_FLASH_BLOCK> block;
      result = build_page_block(records[1], block, conversion);
      if (result && block) {
        (*mapping->get_page_list(MAP::PGMIO_MAIN_BLOCK))[i] = std::move(block);
        replaced = true;
      } else {
        result = false;
      }
    } else if (linden) {
      if (!take_old_bytes(*old_page, *old_image, top, wrap_limit)) {
        pgmio_report(OPGMIO_CANNT_GENERATE_DIFF_FILE());
        return false;
      }
    }
  }
  if (result && !replaced) {
    conversion.set_page(1);
    std::unique_ptr<PGMIO_FLASH_BLOCK> block;
    result = build_page_block(records[1], block, conversion);
    if (result && block)
      mapping->add_page(MAP::PGMIO_MAIN_BLOCK, std::move(block));
    else
      result = false;
  }
  if (!result) return false;

  PGMIO_BITFIELD_LIST images;
  if (!mapping->map(images, source)) return false;
  if (images.size() != 1 || !images[0]) {
    internal_error("pof_bitfields.size() == 1", __LINE__);
    return false;
  }
  const PGMIO_BITFIELD& new_image = *images[0];
  const FIO_PATH& output = conversion.get_output_file();

  // Every check of the difference file runs before anything is written, so
  // that a refused difference file leaves no new Programmer Object File
  // behind either.
  const bool with_diff = !conversion.get_diff_path().empty();
  PGMIO_POF_DIFF diff(old_image, &new_image, old_element->get_device(), conversion.get_diff_path(), output,
                      old_element->get_path(), conversion.is_apnd_remote_update());
  if (with_diff && !diff.check()) return false;

  msg_local_vdebug("PGMIO", "Writing %s", output.get_full_path().c_str());
  PGMIO_POFIO writer(eprom, "pof");
  if (!writer.write(output.str(), &new_image, conversion.get_device(), nullptr, report)) return false;
  if (!with_diff) return true;
  if (!diff.create_file()) return false;
  if (report != nullptr)
    report->push_back("Update difference file ; " + conversion.get_diff_path().get_full_path());
  return true;
}
