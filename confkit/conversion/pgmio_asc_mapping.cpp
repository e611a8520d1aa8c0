/*
 * Builds the programming image of a serial configuration device by writing the placed pages, and
 * then the user data, into one bitfield. A status code links the stages of map(): each runs only
 * while it is 0, and 1 stands for data that do not fit. The map report is opened before anything
 * is placed, and is finished on success or discarded on a later failure. The caller's list is
 * extended last, so a failed call leaves it as it was.
 */
#include "confkit/conversion/pgmio_asc_mapping.h"

#include <algorithm>
#include <cstring>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/core/pgmio_msgs.h"
#include "confkit/core/pgmio_options.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/platform/notices.h"

namespace {

void internal_error(const char* condition, int line) {
  MSG_INTERNAL_ERROR::report(condition, "PGMIO", __FILE__, line);
}

}  // namespace

bool PGMIO_ASC_MAPPING::map(PGMIO_BITFIELD_LIST& output, PGMIO_MAPPING_SOURCE& conversion) {
  // Without a pcf the size is 0 and the fit test after the pages fails, even when nothing was
  // placed.
  const uint32_t bit_count = get_pcf() ? get_pcf()->get_device_bit_count() : 0;
  if (bit_count % 8 != 0) internal_error("(eprom_bit_count % 8) == 0", __LINE__);
  const uint64_t device_bytes = bit_count / 8;
  const PGM_DEVICE* eprom = PGM_DEVICE_INDEX::lookup_device(conversion.get_device());
  if (eprom == nullptr) {
    internal_error("eprom_device != NULL", __LINE__);
    return false;
  }
  const std::string device_name = eprom->get_name();
  const bool print = conversion.get_mem_map_file();

  auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bit_count, true);
  int code = 0;
  if (!open_map_report(conversion))
    code = 4;
  else
    code = place_pages(conversion);

  uint32_t highest = 0;
  if (code == 0) {
    // highest is the last address used, so the bytes needed are one more. The sum is made in 64
    // bits because 0xFFFFFFFF + 1 would wrap to 0 and seem to fit.
    const bool does_not_fit =
        compose(*get_page_list(PGMIO_MAIN_BLOCK), highest, image->data(), print);
    if (does_not_fit || highest + uint64_t{1} > device_bytes) code = 1;
  }
  if (code == 0 && conversion.get_n_main_block_files() + conversion.get_n_top_boot_files() > 0) {
    // The user data follow the pages (from 0 when there are none).
    const uint64_t first = get_n_pages(PGMIO_MAIN_BLOCK) > 0 ? uint64_t{highest} + 1 : 0;
    // Zero is tested first, as device_bytes - 1 would wrap. If the pages end at address 999, the
    // user data may start at 1000, provided that the device has at least 1001 bytes.
    if (device_bytes == 0 || first > device_bytes - 1) {
      code = 1;
    } else {
      code = place_hex_files(PGMIO_TOP_BOOT, static_cast<uint32_t>(first),
                             static_cast<uint32_t>(device_bytes - 1), conversion);
      if (code == 0) {
        const bool does_not_fit =
            compose(*get_page_list(PGMIO_TOP_BOOT), highest, image->data(), print);
        if (does_not_fit || highest + uint64_t{1} > device_bytes) code = 1;
      }
    }
  }
  if (code == 0 && static_cast<uint32_t>(eprom->get_die_type()) == 34) {
    const PGM_CHAIN_ELEMENT* first = conversion.get_first_element();
    if (first && first->get_device() &&
        static_cast<uint32_t>(first->get_device()->get_user_family_type()) == 32) {
      // Sets bit 5 in three bytes that lie 9 apart. It has to follow compose(), which fills the
      // image, and come before the image is copied or handed over below. Addresses beyond a short
      // image are skipped.
      for (uint32_t at : {0x11u, 0x1Au, 0x23u})
        if (at < image->get_byte_size()) image->get_base_address()[at] |= 0x20;
    }
  }

  std::unique_ptr<PGMIO_BITFIELD> result;
  if (code == 0 && !conversion.get_hlpr_device().empty()) {
    const PGMIO_FILE_OPTIONS* options = conversion.get_file_options();
    if (!options || !options->create_pfl_file()) {
      internal_error("this is not a serial flash loader design", __LINE__);
      discard_map_report();
      return false;
    }
    result = std::make_unique<PGMIO_BITFIELD>("Programmer", 0, true);
    auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(image->get_bit_size(), true);
    sec->set_device_name(device_name);
    if (image->get_byte_size() > 0)
      std::memcpy(sec->get_base_address(), image->get_base_address(),
                  std::min(sec->get_byte_size(), image->get_byte_size()));
    auto plain = std::make_unique<PGMIO_FLASH_MAPPING>();
    // The secondary bitfield gets one page carrying just the device name, not the layout of the
    // pages placed above.
    plain->add_page(PGMIO_MAIN_BLOCK,
                    std::make_unique<PGMIO_FLASH_BLOCK>(0, nullptr, 0, 0, device_name));
    sec->set_flash_mapping(std::move(plain));
    sec->set_sfl(true);
    result->set_sec_bitfield(std::move(sec));
    image.reset();
  } else if (code == 0) {
    auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, true);
    sec->set_device_name(device_name);
    auto plain = std::make_unique<PGMIO_FLASH_MAPPING>();
    // Copies of the layout are stored, so the result does not depend on this mapping object's own
    // page lists.
    plain->add_layout_copies(PGMIO_TOP_BOOT, *get_page_list(PGMIO_TOP_BOOT));
    plain->add_layout_copies(PGMIO_MAIN_BLOCK, *get_page_list(PGMIO_MAIN_BLOCK));
    sec->set_flash_mapping(std::move(plain));
    image->set_sec_bitfield(std::move(sec));
    result = std::move(image);
  }

  if (code != 0) {
    discard_map_report();
    if (code == 1) report_cant_fit(conversion, device_name);
    return false;
  }
  // The report is finished before the list is touched, so a failure here adds no image.
  if (!finish_map_report()) return false;
  output.push_back(std::move(result));
  return true;
}
